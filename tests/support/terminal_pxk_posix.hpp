#pragma once
// pxk run on a pseudo-terminal of its own (POSIX), for what a user types there: Ctrl-C.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/exec_vectors_posix.hpp"
#include "support/run_pxk.hpp"

namespace pxk::testing {

// pxk on a terminal of its own, as a user runs it: a pseudo-terminal is its controlling terminal
// and its three standard streams, pxk leads the terminal's foreground process group, so a Ctrl-C
// typed there (interrupt()) reaches it as the terminal's interrupt signal. The terminal neither
// echoes what is typed nor turns line feeds into CR LF, so the output reads as pxk wrote it. At
// the end of the scope a pxk still running is killed.
class TerminalPxk {
 public:
  TerminalPxk(const std::vector<std::string>& args, const std::vector<EnvVar>& env,
              const std::filesystem::path& cwd) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
      throw std::runtime_error("no pseudo-terminal");
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("ptsname failed");
    // Held open here too: a terminal whose every user has closed it reads as hung up, before pxk
    // has opened it as well as after pxk's end.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (slave_ < 0 || ::tcgetattr(slave_, &t) != 0) throw std::runtime_error("no terminal");
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ::tcsetattr(slave_, TCSANOW, &t);
    const ExecVectors exec(PXK_PROGRAM, args, env);
    const std::string dir = cwd.string();

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // A new session whose controlling terminal the first terminal opened becomes.
      if (::setsid() < 0) ::_exit(126);
      const int tty = ::open(name, O_RDWR);
      if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
      ::dup2(tty, 0);
      ::dup2(tty, 1);
      ::dup2(tty, 2);
      if (tty > 2) ::close(tty);
      ::execve(exec.argv()[0], exec.argv(), exec.envp());
      ::_exit(127);
    }
    reader_ = std::jthread([this](std::stop_token stop) { read_output(stop); });
  }
  ~TerminalPxk() {
    if (!status_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    reader_.request_stop();
    reader_.join();
    ::close(slave_);
    ::close(master_);
  }
  TerminalPxk(const TerminalPxk&) = delete;
  TerminalPxk& operator=(const TerminalPxk&) = delete;

  // Types `text` on the terminal.
  void type(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::write(master_, text.data(), text.size());
      if (n <= 0) return;
      text.remove_prefix(static_cast<size_t>(n));
    }
  }
  // Types the terminal's interrupt character, Ctrl-C.
  void interrupt() { type("\x03"); }

  // True once the output holds `text`, waiting at most `limit`.
  bool wait_for_output(const std::string& text,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return grew_.wait_for(lock, limit, [&] { return output_.find(text) != std::string::npos; });
  }
  std::string output() {
    std::lock_guard lock(mutex_);
    return output_;
  }

  // pxk's wait status once it has ended within `limit`, or none while it still runs.
  std::optional<int> wait_status(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!status_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        break;
      }
      if (std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
  }

 private:
  // Collects the output until the scope ends.
  void read_output(std::stop_token stop) {
    char buf[4096];
    while (!stop.stop_requested()) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) return;
      std::lock_guard lock(mutex_);
      output_.append(buf, static_cast<size_t>(n));
      grew_.notify_all();
    }
  }

  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::mutex mutex_;
  std::condition_variable grew_;
  std::string output_;
  std::jthread reader_;
};

}  // namespace pxk::testing
