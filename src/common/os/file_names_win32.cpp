/*
 * Answers yes unconditionally, since Windows naming rules hold throughout this build.
 */
#include "common/os/file_names.hpp"

namespace pxk::os {

bool windows_file_names() { return true; }

}  // namespace pxk::os
