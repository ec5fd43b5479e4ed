/*
 * Locks a file across processes through a Windows byte-range lock. Both ways of locking open or
 * create the file, lock its first byte and hand the open handle to a FileLock. They differ when
 * another holder is there: try_lock returns nothing at once, while lock waits. Other failures are
 * thrown with the system's own message.
 */
#include <windows.h>

#include <string>

#include "common/error.hpp"
#include "core/platform/file_lock.hpp"

namespace pxk::platform {
namespace {

// A null buffer or empty text falls back to the number, such as "Windows error 5".
std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores its own pointer in buffer, hence the cast and the
  // LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are
  // passed.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string out;
  if (n && buffer) {
    const int len =
        WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<size_t>(len));
    WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), out.data(), len, nullptr, nullptr);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
      out.pop_back();
  }
  if (buffer) LocalFree(buffer);
  if (out.empty()) out = "Windows error " + std::to_string(code);
  return out;
}

}  // namespace

std::optional<FileLock> FileLock::try_lock(const std::filesystem::path& path) {
  // Sharing is fully open so that a second opener gets this far and LockFileEx alone decides who
  // holds the lock.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw Error(system_message(GetLastError()));
  OVERLAPPED at{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    // Taken before CloseHandle, which may overwrite the last error.
    const DWORD err = GetLastError();
    CloseHandle(h);
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return std::nullopt;
    throw Error(system_message(err));
  }
  return FileLock(reinterpret_cast<std::intptr_t>(h));
}

FileLock FileLock::lock(const std::filesystem::path& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw Error(system_message(GetLastError()));
  OVERLAPPED at{};
  // Without FAIL_IMMEDIATELY this call blocks until the byte is free.
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    const DWORD err = GetLastError();
    CloseHandle(h);
    throw Error(system_message(err));
  }
  return FileLock(reinterpret_cast<std::intptr_t>(h));
}

void FileLock::release() noexcept {
  // Closing the handle releases the byte-range lock.
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  // Marks the lock as given up, so a second release does nothing.
  handle_ = -1;
}

}  // namespace pxk::platform
