/*
 * Appends one line under an exclusive flock held from the look at the last byte until the close,
 * syncing before it returns.
 */
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/error.hpp"
#include "common/os/file_append.hpp"
#include "common/os/file_open.hpp"
#include "common/os/system_error.hpp"

namespace pxk::os {

std::uint64_t append_line_synced(const std::filesystem::path& path, std::string_view line) {
  const int fd = static_cast<int>(open_no_follow(path, WriteOpen::append));
  // `code` is passed by value, so closing the descriptor cannot overwrite errno before the message
  // is built.
  const auto fail = [fd](int code) {
    close_native(fd);
    throw Error(system_message(code));
  };
  // Appenders take turns, so that the look at the last byte never sees another's line half
  // written; the lock goes with the descriptor.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) fail(errno);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) fail(errno);
  std::string bytes;
  // Preset to a line feed so that an empty file gets no leading one; a file ending in `}` does.
  char last = '\n';
  if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) != 1) fail(errno);
  if (last != '\n') bytes += '\n';
  bytes += line;

  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    // After a short write, say 40 of 100 bytes, the next pass resumes at byte 40.
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) fail(errno);
  // Measured again before the close gives up the lock, so the size includes this line.
  if (::fstat(fd, &st) != 0) fail(errno);
  if (::close(fd) != 0) throw Error(system_message(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace pxk::os
