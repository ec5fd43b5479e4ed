/*
 * Takes FileLock's exclusive lock through LockFileEx, telling a lock held elsewhere (false) from a
 * real failure (thrown).
 */
#include <windows.h>

#include "common/error.hpp"
#include "common/os/file_lock.hpp"
#include "common/os/system_error.hpp"

namespace pxk::os::detail {

bool lock_native(std::intptr_t handle, bool wait) {
  // Zeroed, it selects byte 0, which Windows can lock even in an empty file.
  OVERLAPPED at{};
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (LockFileEx(reinterpret_cast<HANDLE>(handle), flags, 0, 1, 0, &at)) return true;
  const DWORD err = GetLastError();
  if (!wait && (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING)) return false;
  throw Error(system_message(static_cast<int>(err)));
}

}  // namespace pxk::os::detail
