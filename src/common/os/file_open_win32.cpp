#include <windows.h>
// windows.h first; the CRT's descriptor calls need io.h and fcntl.h.
#include <fcntl.h>
#include <io.h>

#include <string>

#include "common/error.hpp"
#include "common/os/file_open.hpp"
#include "common/os/open_failure_win32.hpp"
#include "common/os/system_error.hpp"
#include "common/path_text.hpp"

namespace pxk::os {

namespace fs = std::filesystem;

namespace {

using detail::kNotRegular;
constexpr const char* kLink = detail::kLinkRefused;

[[noreturn]] void throw_last_error() {
  throw Error(last_system_message());
}

}  // namespace

std::FILE* open_file(const fs::path& path, const char* mode) {
  const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return ::_wfopen(path.c_str(), wide_mode.c_str());
}

std::intptr_t open_no_follow(const fs::path& path, WriteOpen how) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction itself instead of its target,
  // so the check below sees it; OPEN_ALWAYS never replaces what is there, and emptying the file
  // waits until it is known to be a regular one.
  const DWORD access = how == WriteOpen::append
                           ? (GENERIC_READ | FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE)
                           : (GENERIC_READ | GENERIC_WRITE);
  const HANDLE h = CreateFileW(
      path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw detail::open_failure(path, GetLastError(), false);
  try {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) throw_last_error();
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) throw Error(kLink);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || GetFileType(h) != FILE_TYPE_DISK) {
      throw Error(kNotRegular);
    }
    if (how == WriteOpen::truncate) {
      LARGE_INTEGER zero{};
      if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) throw_last_error();
    }
  } catch (...) {
    CloseHandle(h);
    throw;
  }
  return reinterpret_cast<std::intptr_t>(h);
}

void close_native(std::intptr_t handle) noexcept {
  if (handle != -1 && handle != 0) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

std::FILE* open_for_writing(const fs::path& path, WriteOpen how) {
  return with_context("写入 " + path_text(path), [&] {
    const std::intptr_t handle = open_no_follow(path, how);
    const bool append = how == WriteOpen::append;
    const int fd = ::_open_osfhandle(handle, _O_BINARY | (append ? _O_APPEND : 0));
    if (fd < 0) {
      close_native(handle);
      throw Error(system_message(ERROR_INVALID_HANDLE));
    }
    std::FILE* stream = ::_fdopen(fd, append ? "ab" : "wb");
    if (!stream) {
      ::_close(fd);  // also closes the handle
      throw Error(system_message(ERROR_INVALID_HANDLE));
    }
    return stream;
  });
}

std::FILE* open_for_reading(const fs::path& path) {
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw detail::open_failure(path, GetLastError(), true);
  // A pipe, a console or another device is not read: it might never end.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    throw Error(kNotRegular);
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    throw Error(system_message(ERROR_INVALID_HANDLE));
  }
  std::FILE* stream = ::_fdopen(fd, "rb");
  if (!stream) {
    ::_close(fd);  // also closes the handle
    throw Error(system_message(ERROR_INVALID_HANDLE));
  }
  return stream;
}

}  // namespace pxk::os
