#include <windows.h>

#include <algorithm>

#include "common/error.hpp"
#include "common/os/file_append.hpp"
#include "common/os/system_error.hpp"

namespace pxk::os {

std::uint64_t append_synced(const std::filesystem::path& path, std::string_view bytes) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA makes every write land at the current end of the
  // file, whoever else appends. FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its
  // target, so that it can be refused below.
  HANDLE h =
      CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw Error(last_system_message());
  const auto fail = [h](DWORD code) {
    CloseHandle(h);
    throw Error(system_message(static_cast<int>(code)));
  };
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) fail(GetLastError());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) fail(ERROR_CANT_ACCESS_FILE);
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &wrote, nullptr)) fail(GetLastError());
    done += wrote;
  }
  if (!FlushFileBuffers(h)) fail(GetLastError());
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) fail(GetLastError());
  CloseHandle(h);
  return static_cast<std::uint64_t>(size.QuadPart);
}

}  // namespace pxk::os
