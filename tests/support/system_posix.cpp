#include <stdlib.h>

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

std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pxk-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

bool under_wine() { return false; }

}  // namespace pxk::testing
