// POSIX side of GroupChild: a forked child that leads a new process group; the group is ended
// with SIGKILL and its members are looked for in /proc until none is left.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "common/error.hpp"
#include "common/os/system_error.hpp"
#include "common/process/child_posix.hpp"
#include "common/process/group.hpp"

namespace pxk::process {
namespace {

using namespace child;

bool named_in(std::string_view entry, const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
  });
}

// True while a process other than a zombie belongs to process group `group`.
bool group_has_live_member(pid_t group) {
  DIR* dir = ::opendir("/proc");
  if (!dir) return false;
  bool found = false;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int fd = ::open(("/proc/" + name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) continue;
    const std::string_view stat(buf, static_cast<size_t>(n));
    const size_t close_paren = stat.rfind(')');
    if (close_paren == std::string_view::npos) continue;
    // After the name: " state ppid pgrp …".
    char state = 0;
    long ppid = 0, pgrp = 0;
    const std::string rest(stat.substr(close_paren + 1));
    if (std::sscanf(rest.c_str(), " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == group && state != 'Z' && state != 'X') {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

int32_t exit_code_of(int status) {
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace

struct GroupChild::State {
  pid_t pid = -1;
  std::optional<int32_t> exit_code;
};

GroupChild::GroupChild(const GroupStart& start) : state_(std::make_unique<State>()) {
  ChildPlan plan;
  plan.path = start.argv.at(0);
  plan.argv_storage = start.argv;
  for (char** e = environ; *e; ++e) {
    if (!named_in(*e, start.unset) &&
        !std::any_of(start.set.begin(), start.set.end(),
                     [&](const auto& v) { return named_in(*e, {v.first}); })) {
      plan.env_storage.emplace_back(*e);
    }
  }
  for (const auto& [name, value] : start.set) plan.env_storage.push_back(name + "=" + value);
  Fd in = open_null(O_RDONLY);
  Fd out = high_dup(static_cast<int>(start.out));
  Fd err = high_dup(static_cast<int>(start.err));
  auto [rep_r, rep_w] = make_pipe();
  plan.in = in.get();
  plan.out = out.get();
  plan.err = err.get();
  plan.report = rep_w.get();
  plan.new_group = true;
  plan.finish();

  const pid_t pid = ::fork();
  if (pid < 0) throw Error(os::system_message(errno));
  if (pid == 0) exec_child(plan);
  // Set from both sides, so that the group exists before either goes on.
  ::setpgid(pid, pid);
  rep_w.reset();
  const std::vector<Report> reports = read_reports(rep_r.get());
  if (!reports.empty()) {
    int status = 0;
    wait_child(pid, &status);
    throw Error(os::system_message(reports.front().value));
  }
  state_->pid = pid;
}

GroupChild::~GroupChild() {
  if (state_ && state_->pid > 0 && !state_->exit_code) end_group();
}

std::optional<int32_t> GroupChild::poll() {
  if (state_->exit_code) return state_->exit_code;
  int status = 0;
  pid_t r;
  do r = ::waitpid(state_->pid, &status, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r < 0) throw Error(os::system_message(errno));
  if (r == state_->pid) state_->exit_code = exit_code_of(status);
  return state_->exit_code;
}

void GroupChild::end_group() noexcept {
  const pid_t group = state_->pid;
  if (group <= 0) return;
  ::kill(-group, SIGKILL);
  const auto until = std::chrono::steady_clock::now() + kGroupEndWait;
  // Bounded: a process stuck in the kernel may take its time to die; the caller goes on anyway.
  for (int pause_ms = 1; std::chrono::steady_clock::now() < until;
       pause_ms = std::min(pause_ms * 2, 20)) {
    if (!state_->exit_code) {
      int status = 0;
      const pid_t r = ::waitpid(group, &status, WNOHANG);
      if (r == group) state_->exit_code = exit_code_of(status);
      if (r < 0 && errno != EINTR) state_->exit_code = -1;
    }
    if (state_->exit_code && !group_has_live_member(group)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
  }
}

}  // namespace pxk::process
