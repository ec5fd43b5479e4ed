#pragma once
// Durable appends to the JSON-lines files pxk keeps (one record per line): the whole line is
// written at the end of the file in one pass, so concurrent appenders, in this process or another,
// never interleave their lines, and it is on stable storage before the call returns.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace pxk::os {

// Appends `bytes` at the end of `path`, creating the file user-only (0600 on POSIX) when missing,
// and flushes it to stable storage. A link at `path` is never followed (it is an error). Writes
// the system interrupts are repeated. Returns the file's size after the write; throws the system
// error (os::system_message) when the file cannot be opened, written or flushed.
std::uint64_t append_synced(const std::filesystem::path& path, std::string_view bytes);

}  // namespace pxk::os
