#pragma once
// The fork/exec machinery of the POSIX process helpers, shared by their files (never included
// outside src/common/process). A child is forked from a possibly multi-threaded process, so
// everything between fork and exec is async-signal-safe: the argument vector, environment and
// paths are prepared before the fork.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/os/system_error.hpp"

extern char** environ;

namespace pxk::process::child {

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Descriptors handed to a child are moved to 10 and above (close-on-exec), so that placing them
// on 0, 1, 2 and 3 in the child can never overwrite one another.
inline Fd high_dup(int fd) {
  const int d = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  if (d < 0) throw Error(os::system_message(errno));
  return Fd(d);
}

inline Fd open_null(int flags) {
  const int fd = ::open("/dev/null", flags | O_CLOEXEC);
  if (fd < 0) throw Error(os::system_message(errno));
  Fd raw(fd);
  return high_dup(raw.get());
}

// Everything a forked child needs, prepared before the fork.
struct ChildPlan {
  std::string path;  // what execve gets: absolute, or relative to the caller's folder
  std::vector<std::string> argv_storage;
  std::vector<std::string> env_storage;
  std::vector<char*> argv;
  std::vector<char*> envp;          // empty: the caller's environment
  std::string cwd;                  // empty: the caller's
  int in = -1, out = -1, err = -1;  // -1: inherit the caller's
  int report = -1;                  // written with the errno when the exec fails
  bool new_session = false;
  bool new_group = false;  // the child leads a process group of its own
  int max_fd = 0;          // fallback bound when close_range is missing

  void finish() {
    for (std::string& a : argv_storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (!env_storage.empty()) {
      for (std::string& e : env_storage) envp.push_back(e.data());
      envp.push_back(nullptr);
    }
    struct rlimit rl {};
    max_fd = (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
                 ? static_cast<int>(std::min<rlim_t>(rl.rlim_cur, 1 << 20))
                 : 65536;
  }
};

// A message on the report pipe: what failed and its errno (or a process id).
struct Report {
  char tag;  // 'E' exec or setup failed, 'F' the intermediate fork failed, 'P' the child's pid
  int32_t value;
};

inline void write_report(int fd, char tag, int32_t value) {
  const Report r{tag, value};
  ssize_t n;
  do n = ::write(fd, &r, sizeof r);
  while (n < 0 && errno == EINTR);
}

// Every signal back to its default action and none blocked, as a started program expects them.
// Async-signal-safe: runs in a forked copy.
inline void reset_signals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Runs in the forked child: only async-signal-safe calls. Never returns.
[[noreturn]] inline void exec_child(const ChildPlan& plan) {
  reset_signals();
  if ((plan.new_session && ::setsid() < 0) || (plan.new_group && ::setpgid(0, 0) < 0)) {
    write_report(plan.report, 'E', errno);
    ::_exit(127);
  }
  if ((plan.in >= 0 && ::dup2(plan.in, 0) < 0) || (plan.out >= 0 && ::dup2(plan.out, 1) < 0) ||
      (plan.err >= 0 && ::dup2(plan.err, 2) < 0) || ::dup2(plan.report, 3) < 0 ||
      ::fcntl(3, F_SETFD, FD_CLOEXEC) < 0) {
    write_report(plan.report, 'E', errno);
    ::_exit(127);
  }
  // Nothing else of the caller reaches the program: no listening socket, no other child's pipe.
  if (::syscall(SYS_close_range, 4u, ~0u, 0u) != 0) {
    for (int fd = 4; fd < plan.max_fd; ++fd) ::close(fd);
  }
  if (!plan.cwd.empty() && ::chdir(plan.cwd.c_str()) < 0) {
    write_report(3, 'E', errno);
    ::_exit(127);
  }
  ::execve(plan.path.c_str(), plan.argv.data(), plan.envp.empty() ? environ : plan.envp.data());
  write_report(3, 'E', errno);
  ::_exit(127);
}

// Reads every report until the pipe's end (all writers exited or exec'd).
inline std::vector<Report> read_reports(int fd) {
  std::vector<Report> out;
  Report r{};
  size_t have = 0;
  for (;;) {
    const ssize_t n = ::read(fd, reinterpret_cast<char*>(&r) + have, sizeof r - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
    if (have == sizeof r) {
      out.push_back(r);
      have = 0;
    }
  }
  return out;
}

inline std::pair<Fd, Fd> make_pipe() {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) < 0) throw Error(os::system_message(errno));
  Fd r(p[0]), w(p[1]);
  return {high_dup(r.get()), high_dup(w.get())};
}

inline pid_t wait_child(pid_t pid, int* status) {
  pid_t r;
  do r = ::waitpid(pid, status, 0);
  while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace pxk::process::child
