#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/error.hpp"
#include "common/os/file_open.hpp"
#include "common/os/system_error.hpp"
#include "common/path_text.hpp"

namespace pxk::os {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLink = "是链接，不会跟随";
constexpr const char* kNotRegular = "不是普通文件";

[[noreturn]] void throw_errno(int code) {
  throw Error(system_message(code));
}

// Refuses what stands at `path` unless it is a regular file (or nothing).
void require_regular_or_missing(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw_errno(errno);
  }
  if (S_ISLNK(st.st_mode)) throw Error(kLink);
  if (!S_ISREG(st.st_mode)) throw Error(kNotRegular);
}

// Refuses an open `fd` unless it is a regular file, and makes it blocking again (it was opened
// with O_NONBLOCK so that opening a FIFO or device could not wait).
void require_regular_and_block(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) throw_errno(errno);
  if (!S_ISREG(st.st_mode)) throw Error(kNotRegular);
  const int now = ::fcntl(fd, F_GETFL);
  if (now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) throw_errno(errno);
}

}  // namespace

std::FILE* open_file(const fs::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

std::intptr_t open_no_follow(const fs::path& path, WriteOpen how) {
  // Looking first keeps a device or FIFO from even being opened; O_NOFOLLOW and the fstat below
  // close the gap to something put there in between. O_NONBLOCK keeps such an open from waiting.
  require_regular_or_missing(path);
  int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (how == WriteOpen::append) flags |= O_APPEND;
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) {
    const int e = errno;
    if (e == ELOOP) throw Error(kLink);
    throw_errno(e);
  }
  try {
    require_regular_and_block(fd);
    if (how == WriteOpen::truncate && ::ftruncate(fd, 0) != 0) throw_errno(errno);
  } catch (...) {
    ::close(fd);
    throw;
  }
  return fd;
}

void close_native(std::intptr_t handle) noexcept {
  if (handle >= 0) ::close(static_cast<int>(handle));
}

std::FILE* open_for_writing(const fs::path& path, WriteOpen how) {
  return with_context("写入 " + path_text(path), [&] {
    const int fd = static_cast<int>(open_no_follow(path, how));
    std::FILE* stream = ::fdopen(fd, how == WriteOpen::append ? "ab" : "wb");
    if (!stream) {
      const int e = errno;
      ::close(fd);
      throw_errno(e);
    }
    return stream;
  });
}

std::FILE* open_for_reading(const fs::path& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; the type check below refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw_errno(errno);
  try {
    require_regular_and_block(fd);
    std::FILE* stream = ::fdopen(fd, "rb");
    if (!stream) throw_errno(errno);
    return stream;
  } catch (...) {
    ::close(fd);
    throw;
  }
}

}  // namespace pxk::os
