#include <windows.h>

#include <algorithm>
#include <string>

#include "common/error.hpp"
#include "common/os/file_append.hpp"
#include "common/os/file_open.hpp"
#include "common/os/system_error.hpp"

namespace pxk::os {

std::uint64_t append_line_synced(const std::filesystem::path& path, std::string_view line) {
  // Opened with FILE_APPEND_DATA and without FILE_WRITE_DATA: every write lands at the current
  // end of the file, whoever else appends.
  const std::intptr_t native = open_no_follow(path, WriteOpen::append);
  const HANDLE h = reinterpret_cast<HANDLE>(native);
  const auto fail = [native](DWORD code) {
    close_native(native);
    throw Error(system_message(static_cast<int>(code)));
  };
  // Appenders take turns, so that the look at the last byte never sees another's line half
  // written. Windows locks are mandatory, so the locked byte lies far beyond any end of file,
  // where no reader ever looks; closing the handle releases it.
  OVERLAPPED turn{};
  turn.Offset = 0xFFFFFFFEu;
  turn.OffsetHigh = 0x7FFFFFFFu;
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn)) fail(GetLastError());
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) fail(GetLastError());
  std::string bytes;
  char last = '\n';
  if (size.QuadPart > 0) {
    OVERLAPPED at{};
    const ULONGLONG offset = static_cast<ULONGLONG>(size.QuadPart - 1);
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(h, &last, 1, &got, &at) || got != 1) fail(GetLastError());
  }
  if (last != '\n') bytes += '\n';
  bytes += line;

  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &wrote, nullptr)) fail(GetLastError());
    done += wrote;
  }
  if (!FlushFileBuffers(h)) fail(GetLastError());
  if (!GetFileSizeEx(h, &size)) fail(GetLastError());
  close_native(native);
  return static_cast<std::uint64_t>(size.QuadPart);
}

}  // namespace pxk::os
