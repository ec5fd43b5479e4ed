#pragma once
// Opening files by std::filesystem::path, so that non-ASCII paths work on every platform (on
// Windows the path is passed on as UTF-16, not through the ANSI code page), and opening the files
// pxk creates or appends to (partial downloads, lock files, server logs, capture files) without
// ever following a link that someone left in their place.

#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace pxk::os {

// fopen() for a path; nullptr with errno set on failure. `mode` is an fopen mode ("rb", "wb").
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// What an opened file holds at first.
enum class WriteOpen {
  truncate,  // nothing: an existing file is emptied
  append,    // what it held; every write goes to its end
  keep,      // what it held, untouched (a lock file)
};

// Opens `path` for reading and writing, creating it accessible to the user alone (0600 on POSIX)
// when missing. What is there already must be a regular file: a link is refused with
// "是链接，不会跟随" and never followed, anything else (a FIFO, a device, a folder) with
// "不是普通文件". Throws those texts or the system error, without context. Returns the native
// handle (a file descriptor on POSIX, a HANDLE on Windows), which no child process inherits;
// close_native closes it.
std::intptr_t open_no_follow(const std::filesystem::path& path, WriteOpen how);
void close_native(std::intptr_t handle) noexcept;

// open_no_follow as a C stream for writing; its failures under "写入 {path}".
std::FILE* open_for_writing(const std::filesystem::path& path, WriteOpen how);

// Opens `path` as a C stream for reading, from its start. Like every file pxk reads, it must be a
// regular file (a link to one is followed): a FIFO, a device or a folder throws "不是普通文件"
// without being waited for or read, so that a reader never hangs on a FIFO or reads /dev/zero
// without end. Throws that text or the system error, without context.
std::FILE* open_for_reading(const std::filesystem::path& path);

}  // namespace pxk::os
