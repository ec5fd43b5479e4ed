#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/error.hpp"
#include "common/os/file_append.hpp"
#include "common/os/system_error.hpp"

namespace pxk::os {

std::uint64_t append_synced(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw Error(system_message(errno));
  const auto fail = [fd](int code) {
    ::close(fd);
    throw Error(system_message(code));
  };
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) fail(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) fail(errno);
  if (::close(fd) != 0) throw Error(system_message(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace pxk::os
