/*
 * Runs a program as a child through fork and execve, with its standard streams tied to files, and
 * collects its exit status with waitpid. start leaves the child's pid in process_, which wait_exit
 * and the destructor work on. A filled code_ means the child has already been reaped, so from then
 * on its pid is neither waited for nor signalled.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "support/exec_vectors_posix.hpp"
#include "support/run_pxk.hpp"

extern char** environ;

namespace pxk::testing {

namespace detail {

std::vector<std::string> own_environment() {
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) entries.emplace_back(*e);
  return entries;
}

bool same_variable(std::string_view a, std::string_view b) {
  return a == b;
}

}  // namespace detail

void RunningPxk::start(const Program& program, const std::vector<std::string>& args,
                       const std::vector<EnvVar>& env, const std::filesystem::path& cwd,
                       const std::filesystem::path& input) {
  // Everything the child needs is made before the fork: after it only exec-safe calls remain.
  const ExecVectors exec(program.path.string(), args, env);
  const std::string out = out_.string(), err = err_.string(), dir = cwd.string();
  const std::string in_path = input.empty() ? "/dev/null" : input.string();

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = ::open(in_path.c_str(), O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child has no way to throw into the test, so a failed open or chdir ends it with 126 and
    // a failed execve with 127. The files are opened before chdir, so relative stream paths count
    // from the test's folder, not from `cwd`.
    if (in < 0 || o < 0 || e < 0 || (!dir.empty() && ::chdir(dir.c_str()) != 0)) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execve(exec.argv()[0], exec.argv(), exec.envp());
    ::_exit(127);
  }
  pid_ = static_cast<uint32_t>(pid);
  process_ = pid;
}

RunningPxk::~RunningPxk() {
  // Once reaped, the pid may belong to another process, so only an unreaped child is killed. The
  // blocking waitpid then leaves no zombie.
  if (!code_) {
    ::kill(static_cast<pid_t>(process_), SIGKILL);
    int status = 0;
    ::waitpid(static_cast<pid_t>(process_), &status, 0);
  }
}

std::optional<int> RunningPxk::wait_exit(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  const auto pid = static_cast<pid_t>(process_);
  while (!code_) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    // The deadline is checked after waitpid, so even a limit of 0 looks at the child once.
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return code_;
}

}  // namespace pxk::testing
