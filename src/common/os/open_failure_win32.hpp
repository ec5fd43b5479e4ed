#pragma once
// For the Windows sources of the os layer only (include after <windows.h>): the error for a path
// that CreateFileW could not open. Windows says only "access denied" for a folder (or a link to
// one) opened as a file; pxk names what stands there instead, in the same words on every platform.

#include <windows.h>

#include <filesystem>

#include "common/error.hpp"
#include "common/os/system_error.hpp"

namespace pxk::os::detail {

inline constexpr const char* kLinkRefused = "是链接，不会跟随";
inline constexpr const char* kNotRegular = "不是普通文件";

// `error` is GetLastError() of the failed open; `follows_links` tells whether the open would have
// gone through a link (a reader) or refuses one (open_no_follow).
inline Error open_failure(const std::filesystem::path& path, DWORD error, bool follows_links) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES) {
    if (!follows_links && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return Error(kLinkRefused);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Error(kNotRegular);
  }
  return Error(system_message(static_cast<int>(error)));
}

}  // namespace pxk::os::detail
