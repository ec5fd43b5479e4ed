#include <sys/file.h>

#include <cerrno>

#include "common/error.hpp"
#include "common/os/file_lock.hpp"
#include "common/os/system_error.hpp"

namespace pxk::os::detail {

bool lock_native(std::intptr_t handle, bool wait) {
  // flock locks belong to the open file description, so a second open in the same process
  // conflicts as well (fcntl locks would not).
  const int fd = static_cast<int>(handle);
  while (::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    if (!wait && err == EWOULDBLOCK) return false;
    throw Error(system_message(err));
  }
  return true;
}

}  // namespace pxk::os::detail
