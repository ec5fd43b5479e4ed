#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "common/error.hpp"
#include "common/os/file_lock.hpp"
#include "common/os/system_error.hpp"

namespace pxk::os {

std::optional<FileLock> FileLock::try_lock(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw Error(system_message(errno));
  // flock locks belong to the open file description, so a second open in the same process
  // conflicts as well (fcntl locks would not).
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::nullopt;
    throw Error(system_message(err));
  }
  return FileLock(fd);
}

FileLock FileLock::lock(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw Error(system_message(errno));
  while (::flock(fd, LOCK_EX) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    ::close(fd);
    throw Error(system_message(err));
  }
  return FileLock(fd);
}

void FileLock::release() noexcept {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace pxk::os
