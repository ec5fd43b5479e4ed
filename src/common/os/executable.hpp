#pragma once
// What the operating system asks of program file names, and where this program itself lies.

#include <filesystem>
#include <optional>
#include <string_view>

namespace pxk::os {

// The file-name suffix of programs: ".exe" on Windows, nothing elsewhere.
std::string_view executable_suffix();

// The absolute path of the running program's own file, or none when the system cannot tell it.
std::optional<std::filesystem::path> own_executable();

}  // namespace pxk::os
