/*
 * Answers with a constant in Windows builds; no volume is queried.
 */
#include "core/platform/file_names.hpp"

namespace pxk::platform {

bool windows_file_names() { return true; }

}  // namespace pxk::platform
