// Linux side of the process helpers: fork/exec with explicit descriptor plans (child_posix.hpp),
// /proc for queries.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "common/env.hpp"
#include "common/error.hpp"
#include "common/os/file_open.hpp"
#include "common/os/fsutil.hpp"
#include "common/os/listen_options.hpp"
#include "common/os/search_path.hpp"
#include "common/os/system_error.hpp"
#include "common/process/child_posix.hpp"
#include "common/process/kill_tree_posix.hpp"
#include "common/process/process.hpp"
#include "common/process/process_text.hpp"
#include "common/text.hpp"

extern char** environ;

namespace pxk::process {
namespace {

using Clock = std::chrono::steady_clock;

std::string errno_name(int err) {
  const char* name = strerrorname_np(err);
  return name ? name : "errno " + std::to_string(err);
}

using namespace child;

// Starts `plan` as a grandchild that belongs to no one (the intermediate child exits at once), so
// that it is never left as a zombie of this process. Returns its pid or the errno of the failure.
std::pair<pid_t, int> start_orphan(ChildPlan& plan) {
  auto [rd, wr] = make_pipe();
  plan.report = wr.get();
  plan.finish();
  const pid_t mid = ::fork();
  if (mid < 0) return {-1, errno};
  if (mid == 0) {
    const pid_t child = ::fork();
    if (child < 0) {
      write_report(plan.report, 'F', errno);
      ::_exit(127);
    }
    if (child == 0) exec_child(plan);
    write_report(plan.report, 'P', child);
    ::_exit(0);
  }
  wr.reset();
  const std::vector<Report> reports = read_reports(rd.get());
  int status = 0;
  wait_child(mid, &status);
  pid_t child = -1;
  int err = 0;
  for (const Report& r : reports) {
    if (r.tag == 'P') child = r.value;
    if (r.tag == 'E' || r.tag == 'F') err = r.value;
  }
  if (err == 0 && child <= 0) err = ECHILD;
  return {err ? -1 : child, err};
}

// The absolute path of `name` along PATH (a name with a slash is taken as it is); empty when none.
// The process's own PATH is the operating system's business, not part of pxk's configuration.
std::string find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const std::string path = env::get("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  const auto found = os::find_on_search_path(path, name);
  return found ? found->string() : std::string();
}

std::string read_link(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
  return ec ? std::string() : target.string();
}

// The fields of /proc/<pid>/stat after the command name: [0] is the state, [1] the parent pid,
// [19] the start time. Empty when the process does not exist.
// The fields after the command name of a procfs stat file (the state first).
std::vector<std::string> stat_fields_of(const std::string& stat_path) {
  const std::optional<std::string> stat = os::try_read_file(stat_path);
  if (!stat) return {};
  const size_t close = stat->rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream in(stat->substr(close + 1));
  std::vector<std::string> fields;
  for (std::string f; in >> f;) fields.push_back(f);
  return fields;
}

std::vector<std::string> stat_fields(pid_t pid) {
  return stat_fields_of("/proc/" + std::to_string(pid) + "/stat");
}

bool is_live_state(const std::vector<std::string>& fields) {
  return !fields.empty() && fields[0] != "Z" && fields[0] != "X";
}

// True while `pid` exists and is not a zombie (or dead, X).
bool is_running(pid_t pid) {
  return is_live_state(stat_fields(pid));
}

// True while any thread of `pid` has not ended. The first thread of a process turns zombie as soon
// as it exits, while the others may still be ending and holding the process's files (its
// listening sockets too).
bool has_running_thread(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(tasks.c_str());
  if (!d) return false;
  bool running = false;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (is_live_state(stat_fields_of(tasks + "/" + e->d_name + "/stat"))) {
      running = true;
      break;
    }
  }
  ::closedir(d);
  return running;
}

std::vector<pid_t> all_pids() {
  std::vector<pid_t> pids;
  DIR* d = ::opendir("/proc");
  if (!d) return pids;
  while (const dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long v = std::strtol(e->d_name, &end, 10);
    if (end && *end == '\0' && v > 0) pids.push_back(static_cast<pid_t>(v));
  }
  ::closedir(d);
  return pids;
}

bool valid_pid(uint32_t pid) {
  return pid != 0 && pid <= static_cast<uint32_t>(INT_MAX);
}

}  // namespace

std::string run_hidden(const std::string& program, const std::vector<std::string>& args,
                       std::chrono::milliseconds timeout) {
  const auto start_failure = [&](int err) {
    return Error("运行 " + program + " 失败", os::system_message(err));
  };
  const std::string path = find_program(program);
  if (path.empty()) throw start_failure(ENOENT);

  ChildPlan plan;
  plan.path = path;
  plan.argv_storage.push_back(program);
  plan.argv_storage.insert(plan.argv_storage.end(), args.begin(), args.end());
  Fd null_in = open_null(O_RDONLY);
  auto [out_r, out_w] = make_pipe();
  auto [err_r, err_w] = make_pipe();
  auto [rep_r, rep_w] = make_pipe();
  plan.in = null_in.get();
  plan.out = out_w.get();
  plan.err = err_w.get();
  plan.report = rep_w.get();
  plan.finish();

  const pid_t pid = ::fork();
  if (pid < 0) throw start_failure(errno);
  if (pid == 0) exec_child(plan);
  null_in.reset();
  out_w.reset();
  err_w.reset();
  rep_w.reset();

  const std::vector<Report> reports = read_reports(rep_r.get());
  if (!reports.empty()) {
    int status = 0;
    wait_child(pid, &status);
    throw start_failure(reports.front().value);
  }

  const auto deadline = Clock::now() + timeout;
  const auto remaining_ms = [&] {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
  };
  std::string out, err;
  bool timed_out = false;
  pollfd fds[2] = {{out_r.get(), POLLIN, 0}, {err_r.get(), POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const int wait_ms = remaining_ms();
    if (wait_ms == 0) {
      timed_out = true;
      break;
    }
    const int n = ::poll(fds, 2, wait_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        fds[i].fd = -1;
      }
    }
  }

  int status = 0;
  for (int pause_ms = 1;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    // Without its exit status (SIGCHLD ignored process-wide) the run cannot count as a success.
    if (r < 0 && errno != EINTR) throw start_failure(errno);
    if (timed_out || remaining_ms() == 0) {
      timed_out = true;
      ::kill(pid, SIGKILL);
      wait_child(pid, &status);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(pause_ms, remaining_ms())));
    pause_ms = std::min(pause_ms * 2, 20);
  }
  if (timed_out) throw Error(timeout_text(program, timeout));

  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return text::lossy_utf8(out);
  const std::string status_text =
      WIFSIGNALED(status) ? "signal: " + std::to_string(WTERMSIG(status))
                          : exit_status_text(static_cast<uint32_t>(WEXITSTATUS(status)));
  throw Error(program + " 返回 " + status_text + "：" + text::lossy_utf8(err));
}

namespace {

// The inode numbers of the listening sockets in the kernel's TCP tables, in table order (IPv4
// first); only those on `port` when it is given.
std::vector<std::string> listening_inodes(std::optional<uint16_t> port = std::nullopt) {
  std::vector<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    const std::string text = os::try_read_file(table).value_or("");
    for (const TcpTableRow& row : parse_tcp_table(text)) {
      if (row.state != "0A" || row.inode == "0" || (port && row.local_port != *port)) continue;
      inodes.push_back(row.inode);
    }
  }
  return inodes;
}

// The inode numbers of the sockets among the open files of `pid`.
std::set<std::string> socket_inodes_of(pid_t pid) {
  std::set<std::string> inodes;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return inodes;
  constexpr std::string_view kPrefix = "socket:[";
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string link = read_link(dir + "/" + e->d_name);
    if (link.rfind(kPrefix, 0) == 0 && link.back() == ']') {
      inodes.insert(link.substr(kPrefix.size(), link.size() - kPrefix.size() - 1));
    }
  }
  ::closedir(d);
  return inodes;
}

}  // namespace

std::optional<PortOwner> port_owner(uint16_t port) {
  try {
    const std::vector<std::string> inodes = listening_inodes(port);
    if (inodes.empty()) return std::nullopt;

    std::map<std::string, pid_t> holder;  // socket inode → lowest pid holding it
    std::vector<pid_t> pids = all_pids();
    std::sort(pids.begin(), pids.end());
    for (pid_t pid : pids) {
      for (const std::string& inode : socket_inodes_of(pid)) holder.emplace(inode, pid);
    }
    for (const std::string& inode : inodes) {
      const auto it = holder.find(inode);
      if (it == holder.end()) continue;
      const std::string comm =
          os::try_read_file("/proc/" + std::to_string(it->second) + "/comm").value_or("");
      return PortOwner{static_cast<uint32_t>(it->second),
                       std::string(text::trim(text::lossy_utf8(comm)))};
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

ProcessInfo process_info(uint32_t pid) {
  if (!valid_pid(pid)) return {};
  try {
    const std::string base = "/proc/" + std::to_string(pid);
    std::string cmdline = os::try_read_file(base + "/cmdline").value_or("");
    while (!cmdline.empty() && cmdline.back() == '\0') cmdline.pop_back();
    for (char& c : cmdline) {
      if (c == '\0') c = ' ';
    }
    return {std::string(text::trim(text::lossy_utf8(read_link(base + "/exe")))),
            std::string(text::trim(text::lossy_utf8(cmdline)))};
  } catch (const std::exception&) {
    return {};
  }
}

std::optional<Identity> identity(uint32_t pid) {
  if (!valid_pid(pid)) return std::nullopt;
  try {
    const std::vector<std::string> f = stat_fields(static_cast<pid_t>(pid));
    if (f.size() < 20 || f[0] == "Z" || f[0] == "X") return std::nullopt;
    const std::string exe = read_link("/proc/" + std::to_string(pid) + "/exe");
    if (exe.empty()) return std::nullopt;
    return Identity{text::lossy_utf8(exe), std::stoull(f[19])};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

uint32_t current_pid() {
  return static_cast<uint32_t>(::getpid());
}

std::optional<uint64_t> start_unix_seconds(const Identity& id) {
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return std::nullopt;
  const std::optional<std::string> stat = os::try_read_file("/proc/stat");
  if (!stat) return std::nullopt;
  std::istringstream lines(*stat);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("btime ", 0) != 0) continue;
    try {
      const uint64_t boot = std::stoull(line.substr(6));
      return boot + id.start_time / static_cast<uint64_t>(ticks);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

uint32_t spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                        const std::filesystem::path& working_dir, const Environment& env,
                        const std::filesystem::path& log_file) {
  if (log_file.has_parent_path()) os::create_dirs(log_file.parent_path(), /*user_only=*/true);
  Fd log_first = with_context("创建日志文件失败：" + text::lossy_utf8(log_file.string()), [&] {
    return Fd(static_cast<int>(os::open_no_follow(log_file, os::WriteOpen::truncate)));
  });
  Fd log_out = high_dup(log_first.get());
  Fd log_err = high_dup(log_out.get());
  log_first.reset();

  const std::string program_text = text::lossy_utf8(program.string());
  const auto start_failure = [&](int err) {
    return Error("启动失败：" + program_text, os::system_message(err));
  };

  ChildPlan plan;
  std::error_code ec;
  plan.path =
      program.is_absolute() ? program.string() : std::filesystem::absolute(program, ec).string();
  if (ec) throw start_failure(ec.value());
  plan.argv_storage.push_back(program.string());
  plan.argv_storage.insert(plan.argv_storage.end(), args.begin(), args.end());
  plan.cwd = working_dir.string();
  if (!env.empty()) {
    for (char** e = environ; e && *e; ++e) {
      const std::string_view entry(*e);
      const std::string_view name = entry.substr(0, entry.find('='));
      const bool replaced =
          std::any_of(env.begin(), env.end(), [&](const auto& kv) { return kv.first == name; });
      if (!replaced) plan.env_storage.emplace_back(entry);
    }
    for (const auto& [name, value] : env) plan.env_storage.push_back(name + "=" + value);
  }
  Fd null_in = open_null(O_RDONLY);
  plan.in = null_in.get();
  plan.out = log_out.get();
  plan.err = log_err.get();
  plan.new_session = true;

  const auto [pid, err] = start_orphan(plan);
  if (pid <= 0) throw start_failure(err);
  return static_cast<uint32_t>(pid);
}

void start_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
  ChildPlan plan;
  plan.path = program.string();
  plan.argv_storage.push_back(program.string());
  plan.argv_storage.insert(plan.argv_storage.end(), args.begin(), args.end());
  const auto [pid, err] = start_orphan(plan);
  if (pid <= 0) throw Error(os::system_message(err));
}

void open_https_url(const std::string& url) {
  if (url.rfind("https://", 0) != 0) throw Error("只打开 https 地址");
  const std::string opener = find_program("xdg-open");
  if (opener.empty()) throw Error(os::system_message(ENOENT));
  start_program(opener, {url});
}

uint16_t find_free_port(uint16_t start) {
  for (uint32_t p = start; p < port_search_end(start); ++p) {
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s) continue;
    // Like the servers that will bind the port: a closed connection still in TIME_WAIT does not
    // make the port busy, while a live listener always does.
    os::set_listener_options(static_cast<std::uintptr_t>(s.get()));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(p));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::listen(s.get(), 128) == 0) {
      return static_cast<uint16_t>(p);
    }
  }
  return 0;
}

std::vector<std::string> listening_sockets() {
  return listening_inodes();
}

void kill_tree(uint32_t pid) {
  kill_tree(pid, listening_sockets);
}

void kill_tree(uint32_t pid, const ListeningSockets& listening) {
  const auto refused = [&](int err) {
    return Error("kill 返回 " + errno_name(err) + "（进程 " + std::to_string(pid) +
                 " 可能已退出）");
  };
  if (!valid_pid(pid) || !is_running(static_cast<pid_t>(pid))) throw refused(ESRCH);
  const pid_t self = ::getpid();
  const pid_t root = static_cast<pid_t>(pid);

  // Freeze the tree from the root down so that nobody forks past us, then kill every member.
  std::set<pid_t> tree{root};
  if (root != self && ::kill(root, SIGSTOP) < 0) throw refused(errno);
  for (bool grew = true; grew;) {
    grew = false;
    for (pid_t p : all_pids()) {
      if (tree.count(p)) continue;
      const std::vector<std::string> f = stat_fields(p);
      if (f.size() < 2 || !tree.count(static_cast<pid_t>(std::atol(f[1].c_str())))) continue;
      tree.insert(p);
      if (p != self) ::kill(p, SIGSTOP);
      grew = true;
    }
  }
  std::set<std::string> sockets;  // what the frozen tree holds, to see it let go of its ports
  for (pid_t p : tree) sockets.merge(socket_inodes_of(p));
  for (pid_t p : tree) {
    if (p != self) ::kill(p, SIGKILL);
  }
  if (tree.count(self)) ::kill(self, SIGKILL);

  // SIGKILL cannot be refused; wait a little so that callers find ports and files released. The
  // kernel may close the files of an ended process a moment after its last thread, so the wait
  // lasts until none of its sockets listens any more.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  const auto wait_until = [&](const auto& done) {
    while (!done() && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  for (pid_t p : tree) wait_until([&] { return !has_running_thread(p); });
  wait_until([&] {
    const std::vector<std::string> now = listening();
    return std::none_of(now.begin(), now.end(),
                        [&](const std::string& inode) { return sockets.count(inode) > 0; });
  });
}

}  // namespace pxk::process
