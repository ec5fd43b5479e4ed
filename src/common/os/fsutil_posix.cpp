/*
 * Reads files, creates folders and writes files through POSIX descriptors. Both writers push their
 * bytes through write_all and fsync before reporting success, but write_atomic fills a temporary
 * file and renames it over the target, while write_new creates the target itself exclusively.
 * Inner steps throw the bare system error; the writers undo what they created and add the path as
 * context.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "common/error.hpp"
#include "common/os/fsutil.hpp"
#include "common/os/fsutil_detail.hpp"
#include "common/path_text.hpp"

namespace pxk::os {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void throw_errno(int code) {
  throw Error(system_message(code));
}

void close_quietly(int fd) {
  if (fd >= 0) ::close(fd);
}

// Makes a completed rename durable; a failure here loses nothing that the rename promised, so
// it is not reported.
void sync_folder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes: if 4 of 10 went out, the next call starts at offset
    // 4. An interrupted call is simply repeated.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno);
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace

namespace detail {

uint32_t own_pid() { return static_cast<uint32_t>(::getpid()); }

bool process_gone(uint32_t pid) {
  // Signal 0 delivers nothing and only tests for existence. A failure with EPERM means the process
  // exists but belongs to someone else, so only ESRCH counts as gone.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace detail

std::string read_file(const fs::path& path, std::uint64_t max_bytes) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; the type check below refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw_errno(errno);
  std::string out;
  try {
    struct stat st;
    // Checking the open descriptor rather than the path ensures that what is examined is what gets
    // read.
    if (::fstat(fd, &st) != 0) throw_errno(errno);
    if (!S_ISREG(st.st_mode)) throw Error("不是普通文件");
    const auto too_big = [max_bytes] {
      return Error("文件超过 " + std::to_string(max_bytes) + " 字节");
    };
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) throw too_big();
    // The size is only a hint for the allocation: /proc files report 0 yet have content, so the
    // loop reads until end of file.
    out.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw_errno(errno);
      }
      if (n == 0) break;
      // The file may grow while it is read.
      if (out.size() + static_cast<size_t>(n) > max_bytes) throw too_big();
      out.append(buffer, static_cast<size_t>(n));
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return out;
}

void create_dirs(const fs::path& dir, bool user_only) {
  if (dir.empty()) return;
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    throw_errno(ENOTDIR);  // something that is no folder stands where one must be
  }
  fs::path parent = dir.parent_path();
  // For "a/b/c" with only "a" present, the recursion stops at "a", then makes "a/b" and "a/b/c".
  // The comparison ends it at the root, which is its own parent.
  if (!parent.empty() && parent != dir) create_dirs(parent, user_only);
  if (::mkdir(dir.c_str(), user_only ? 0700 : 0777) != 0) {
    int e = errno;
    // Another process may have made the folder since the first stat, which is fine. The code is
    // kept in e because this stat can overwrite errno.
    if (e == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    throw_errno(e);
  }
}

void write_atomic(const fs::path& target, std::string_view bytes, WriteOptions options) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const mode_t mode = options.user_only ? 0600 : 0666;

  // These two record what the handler must undo: a non-empty temp is a file to unlink, a
  // non-negative fd is one to close.
  fs::path temp;
  int fd = -1;
  try {
    detail::fault_point(WriteStep::create_temp);
    for (int attempt = 0; fd < 0; ++attempt) {
      temp = detail::temp_path(target);
      fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      // Only a name clash is retried, with a fresh name each time, for at most 101 tries.
      if (fd < 0 && (errno != EEXIST || attempt >= 100)) {
        int e = errno;
        // No file was created under this name, so the handler must not unlink whatever stands
        // there.
        temp.clear();
        throw_errno(e);
      }
    }
    // The umask can take bits away from the mode given to open; this sets exactly 0600.
    if (options.user_only && ::fchmod(fd, 0600) != 0) throw_errno(errno);

    detail::fault_point(WriteStep::write);
    write_all(fd, bytes);

    detail::fault_point(WriteStep::sync);
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete content.
    if (::fsync(fd) != 0) throw_errno(errno);
    int closing = fd;
    // Cleared before closing so that the handler cannot close the number a second time, when it
    // may already belong to another file.
    fd = -1;
    if (::close(closing) != 0) throw_errno(errno);

    detail::fault_point(WriteStep::rename);
    if (::rename(temp.c_str(), target.c_str()) != 0) throw_errno(errno);
  } catch (...) {
    close_quietly(fd);
    if (!temp.empty()) ::unlink(temp.c_str());
    try {
      // Rethrown to sort by type: an Error gains the path, while other exceptions pass on
      // unchanged after the same cleanup.
      throw;
    } catch (const Error& e) {
      throw e.context("写入 " + path_text(target));
    }
  }
  sync_folder(dir);
  detail::remove_stale_temps(target);
}

bool write_new(const fs::path& target, std::string_view bytes, WriteOptions options) {
  // O_EXCL also refuses a link standing at `target`, dangling or not.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        options.user_only ? 0600 : 0666);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw Error("写入 " + path_text(target), system_message(errno));
  }
  // Past the open, the file is this call's own creation, so the failure paths may unlink it.
  try {
    write_all(fd, bytes);
    if (::fsync(fd) != 0) throw_errno(errno);
  } catch (const Error& e) {
    ::close(fd);
    ::unlink(target.c_str());
    throw e.context("写入 " + path_text(target));
  }
  // Some file systems report a delayed write error only at close, so a failure here also counts as
  // a failed write.
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(target.c_str());
    throw Error("写入 " + path_text(target), system_message(e));
  }
  return true;
}

}  // namespace pxk::os
