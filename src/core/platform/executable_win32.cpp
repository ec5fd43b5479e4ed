/*
 * Supplies the ending of Windows program files, its dot included.
 */
#include "core/platform/executable.hpp"

namespace pxk::platform {
std::string_view executable_suffix() {
  return ".exe";
}
}  // namespace pxk::platform
