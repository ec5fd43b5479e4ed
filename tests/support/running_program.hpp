#pragma once
// A program run by a test as a child process of its own: standard input from /dev/null, standard
// output and error each into a file of the test, extra environment on top of the test's, and its
// exit code waited for with a bound. A child still running at the end of the scope is killed.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/files.hpp"
#include "support/scoped_env.hpp"

extern char** environ;

namespace pxk::testing {

class RunningProgram {
 public:
  using Environment = std::vector<std::pair<std::string, std::string>>;

  RunningProgram(const std::string& program, const std::vector<std::string>& args,
                 const Environment& env = {}) {
    const std::string out = (dir_.path() / "out").string(), err = (dir_.path() / "err").string();
    // Everything the child needs is made before the fork: after it only exec-safe calls remain.
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      for (const auto& [name, value] : env) replaced |= entry.rfind(name + "=", 0) == 0;
      if (!replaced) env_text.push_back(entry);
    }
    for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || o < 0 || e < 0) ::_exit(126);
      ::dup2(in, 0);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }

  ~RunningProgram() {
    if (!code_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  uint32_t pid() const { return static_cast<uint32_t>(pid_); }

  // The exit code once the program has ended within `limit` (-1 when a signal ended it), or none
  // while it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!code_) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return code_;
  }

  // What it wrote so far.
  std::string out() const { return slurp(dir_.path() / "out"); }
  std::string err() const { return slurp(dir_.path() / "err"); }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::optional<int> code_;
};

}  // namespace pxk::testing
