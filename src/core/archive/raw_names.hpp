#pragma once
// The entry names of a zip as its central directory stores them, byte for byte. The zip reader
// shows a NUL inside a name as a blank, so a name that hides a NUL can only be told from these.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace pxk::archive {

// The stored names of every entry, in index order (the zip reader's order), read from the open
// `file` (its position is left anywhere). None when the end record or the central directory
// cannot be found or read, including a directory larger than kMaxDirectoryBytes.
inline constexpr size_t kMaxDirectoryBytes = 64u << 20;
std::optional<std::vector<std::string>> raw_entry_names(std::FILE* file);

}  // namespace pxk::archive
