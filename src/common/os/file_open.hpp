#pragma once
// C stdio files opened by std::filesystem::path, so that non-ASCII paths work on every platform
// (on Windows the path is passed on as UTF-16, not through the ANSI code page).

#include <cstdio>
#include <filesystem>

namespace pxk::os {

// fopen() for a path; nullptr with errno set on failure. `mode` is an fopen mode ("rb", "wb").
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

}  // namespace pxk::os
