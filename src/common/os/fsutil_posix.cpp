#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>

#include "common/error.hpp"
#include "common/os/fsutil.hpp"
#include "common/path_text.hpp"

namespace pxk::os {
namespace detail {
void fault_point(WriteStep step);
}
namespace {

namespace fs = std::filesystem;

[[noreturn]] void throw_errno(int code) {
  throw Error(system_message(code));
}

void close_quietly(int fd) {
  if (fd >= 0) ::close(fd);
}

std::string temp_suffix() {
  static std::atomic<unsigned> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
         std::to_string(static_cast<unsigned long long>(now) % 1000000007ULL);
}

// Makes a completed rename durable; a failure here loses nothing that the rename promised, so
// it is not reported.
void sync_folder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw_errno(errno);
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      throw_errno(e);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

void create_dirs(const fs::path& dir, bool user_only) {
  if (dir.empty()) return;
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    throw_errno(EEXIST);
  }
  fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) create_dirs(parent, user_only);
  if (::mkdir(dir.c_str(), user_only ? 0700 : 0777) != 0) {
    int e = errno;
    if (e == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    throw_errno(e);
  }
}

void ensure_private_dir(const fs::path& dir) {
  if (!dir.parent_path().empty()) create_dirs(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw_errno(errno);
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) throw_errno(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    throw Error(path_text(dir) + " 不是当前用户独占的文件夹");
  }
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) throw_errno(errno);
}

void write_atomic(const fs::path& target, std::string_view bytes, WriteOptions options) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string base = "." + target.filename().native() + ".tmp-";
  const mode_t mode = options.user_only ? 0600 : 0666;

  fs::path temp;
  int fd = -1;
  try {
    detail::fault_point(WriteStep::create_temp);
    for (int attempt = 0; fd < 0; ++attempt) {
      temp = dir / (base + temp_suffix());
      fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd < 0 && (errno != EEXIST || attempt >= 100)) {
        int e = errno;
        temp.clear();
        throw_errno(e);
      }
    }
    if (options.user_only && ::fchmod(fd, 0600) != 0) throw_errno(errno);

    detail::fault_point(WriteStep::write);
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw_errno(errno);
      }
      done += static_cast<size_t>(n);
    }

    detail::fault_point(WriteStep::sync);
    if (::fsync(fd) != 0) throw_errno(errno);
    int closing = fd;
    fd = -1;
    if (::close(closing) != 0) throw_errno(errno);

    detail::fault_point(WriteStep::rename);
    if (::rename(temp.c_str(), target.c_str()) != 0) throw_errno(errno);
  } catch (...) {
    close_quietly(fd);
    if (!temp.empty()) ::unlink(temp.c_str());
    throw;
  }
  sync_folder(dir);
}

}  // namespace pxk::os
