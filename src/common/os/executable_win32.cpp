#include "common/os/executable.hpp"

namespace pxk::os {
std::string_view executable_suffix() {
  return ".exe";
}
}  // namespace pxk::os
