#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

#include "support/system.hpp"

namespace pxk::testing {

std::optional<std::string> raw_env(const char* name) {
  if (const char* value = getenv(name)) return std::string(value);
  return std::nullopt;
}

void set_env(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

bool write_native(std::intptr_t handle, std::string_view bytes) {
  return ::write(static_cast<int>(handle), bytes.data(), bytes.size()) ==
         static_cast<ssize_t>(bytes.size());
}

std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pxk-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

bool under_wine() { return false; }

}  // namespace pxk::testing
