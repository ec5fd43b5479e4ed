/*
 * Finds the running program through the /proc/self/exe link; where that cannot be read, the result
 * is none, not an exception.
 */
#include <system_error>

#include "common/os/executable.hpp"

namespace pxk::os {

std::string_view executable_suffix() {
  return "";
}

std::optional<std::filesystem::path> own_executable() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !self.is_absolute()) return std::nullopt;
  return self;
}

}  // namespace pxk::os
