#pragma once
// Durable appends to the JSON-lines files pxk keeps (one record per line): the whole line is
// written at the end of the file in one pass, so concurrent appenders, in this process or another,
// never interleave their lines, and it is on stable storage before the call returns.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace pxk::os {

// Appends `line` (which ends with its line feed) at the end of `path`, opened as
// open_no_follow(WriteOpen::append) opens it (created user-only when missing; a link or anything
// but a regular file is refused), and flushes it to stable storage. When the file does not end
// with a line feed (a line cut off by an earlier failed write), one is written first, so that
// the cut-off line never swallows this one; appenders through this function take turns (a lock on
// the file for the length of one append), so that look never sees another's line half written.
// Readers are not held up. Writes the system interrupts are repeated. Returns
// the file's size after the write; throws the refusal or the system error, without context.
std::uint64_t append_line_synced(const std::filesystem::path& path, std::string_view line);

}  // namespace pxk::os
