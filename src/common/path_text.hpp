#pragma once
// Paths to and from UTF-8 text. Records and messages hold paths as text; a path whose name cannot
// be represented is written with the replacement character (lossy), never as an error.

#include <filesystem>
#include <string>
#include <string_view>

namespace pxk {

// The path named by UTF-8 text (on Windows converted to UTF-16; on POSIX the bytes unchanged).
std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8 text; what cannot be represented becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace pxk
