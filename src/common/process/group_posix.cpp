// POSIX side of GroupChild. The group is led by a small process of our own, forked (not exec'd)
// from this one, which starts the child in its group and watches two things: the child, and the
// read end of a pipe whose only write end this process holds. The child ending by itself ends
// the leader with the child's exit status and leaves the group alone; the pipe reaching its end
// first means this process is gone (Ctrl-C, a kill, a crash, a normal exit with the child still
// running), and the leader then removes the capture files and ends the whole group with SIGKILL,
// as end_group does. A parent-death signal would not do: it fires when the forking thread ends,
// not the process. Here the group is ended with SIGKILL and its members are looked for in /proc
// until none is left.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

// How often a leader without a process descriptor for its child looks whether the child ended.
constexpr int kLeaderPollMs = 20;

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

// The status of an ended child as one exit code: 128 + the signal for a child a signal ended.
int32_t exit_code_of(int status) {
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

// What the leader needs beyond the child's plan, prepared before the fork.
struct LeaderPlan {
  int life = -1;                    // the read end of the pipe only the caller writes to
  std::vector<std::string> remove;  // files removed when the leader ends the group
};

// Closes every descriptor of the calling process except those in `keep`. Async-signal-safe.
void close_all_but(std::array<int, 5> keep, int max_fd) {
  std::sort(keep.begin(), keep.end());
  unsigned low = 0;
  const auto close_span = [&](unsigned from, unsigned to) {
    if (from > to) return;
    if (::syscall(SYS_close_range, from, to, 0u) == 0) return;
    for (unsigned fd = from; fd <= to && fd < static_cast<unsigned>(max_fd); ++fd)
      ::close(static_cast<int>(fd));
  };
  for (int fd : keep) {
    if (fd < 0 || static_cast<unsigned>(fd) < low) continue;
    if (static_cast<unsigned>(fd) > low) close_span(low, static_cast<unsigned>(fd) - 1);
    low = static_cast<unsigned>(fd) + 1;
  }
  close_span(low, ~0u);
}

// The leader: runs in the forked copy of this process, so only async-signal-safe calls (the
// child is started with _Fork, which runs no fork handlers and takes no lock of the C library,
// whose locks another thread of the caller may have held at the fork). Never returns.
[[noreturn]] void lead_group(const ChildPlan& plan, const LeaderPlan& leader) {
  reset_signals();
  if (::setpgid(0, 0) < 0) {
    write_report(plan.report, 'E', errno);
    ::_exit(127);
  }
  // Nothing of the caller stays open here: above all no write end of another group's pipe and
  // nothing the caller's own readers wait to see closed (its standard output).
  close_all_but({plan.in, plan.out, plan.err, plan.report, leader.life}, plan.max_fd);

  const pid_t child = ::_Fork();
  if (child < 0) {
    write_report(plan.report, 'F', errno);
    ::_exit(127);
  }
  if (child == 0) exec_child(plan);
  ::close(plan.report);
  ::close(plan.in);
  ::close(plan.out);
  ::close(plan.err);
  const int child_fd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0u));

  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(child, &status, WNOHANG);
    if (r == child) ::_exit(exit_code_of(status));
    if (r < 0 && errno == ECHILD) ::_exit(127);  // never ours to wait for: nothing to watch
    pollfd fds[2] = {{leader.life, POLLIN, 0}, {child_fd, POLLIN, 0}};
    const int n = ::poll(fds, child_fd >= 0 ? 2 : 1, child_fd >= 0 ? -1 : kLeaderPollMs);
    if (n <= 0 || fds[0].revents == 0) continue;
    // The caller is gone. A child that ended meanwhile has ended its step: leave the group be.
    r = ::waitpid(child, &status, WNOHANG);
    if (r == child) ::_exit(exit_code_of(status));
    for (const std::string& path : leader.remove) ::unlink(path.c_str());
    ::kill(0, SIGKILL);
    ::_exit(128 + SIGKILL);
  }
}

}  // namespace

struct GroupChild::State {
  pid_t pid = -1;  // the leader, whose id is the group's
  Fd life;         // the only write end of the leader's pipe: closing it ends a running group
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
  auto [life_r, life_w] = make_pipe();
  plan.in = in.get();
  plan.out = out.get();
  plan.err = err.get();
  plan.report = rep_w.get();
  plan.finish();
  LeaderPlan leader;
  leader.life = life_r.get();
  for (const std::filesystem::path& p : start.remove_when_orphaned)
    leader.remove.push_back(p.string());

  const pid_t pid = ::fork();
  if (pid < 0) throw Error(os::system_message(errno));
  if (pid == 0) lead_group(plan, leader);
  // Set from both sides, so that the group exists before either goes on.
  ::setpgid(pid, pid);
  rep_w.reset();
  life_r.reset();
  state_->pid = pid;
  state_->life = std::move(life_w);
  const std::vector<Report> reports = read_reports(rep_r.get());
  if (!reports.empty()) {
    int status = 0;
    wait_child(pid, &status);
    state_->exit_code = exit_code_of(status);
    throw Error(os::system_message(reports.front().value));
  }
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
