#pragma once
// What the operating system asks of program file names.

#include <string_view>

namespace pxk::os {

// The file-name suffix of programs: ".exe" on Windows, nothing elsewhere.
std::string_view executable_suffix();

}  // namespace pxk::os
