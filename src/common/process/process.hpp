#pragma once
// Starting, querying and ending other programs, and probing local TCP ports.
//
// Every operation is a plain blocking call and the module keeps no state. Texts that come from a
// child process are decoded as UTF-8, each invalid sequence becoming U+FFFD. Expected outcomes
// (no owner, no such process, no free port) are values; real failures throw pxk::Error.
//
// Windows and Linux implement the same contracts (process_win32.cpp, process_posix.cpp); where the
// means differ the comment says what each side does.

#include <algorithm>
#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pxk::process {

// The process listening on a port: its id (never 0) and its name (possibly empty).
struct PortOwner {
  uint32_t pid = 0;
  std::string name;
  bool operator==(const PortOwner&) const = default;
};

// What a process is: its executable path and its command line, each possibly empty.
struct ProcessInfo {
  std::string executable;
  std::string command_line;
  bool operator==(const ProcessInfo&) const = default;
};

// Who a running process is, to tell a recorded process id from a later process that reuses it.
// `start_time` is an opaque, platform-specific instant (Linux: clock ticks since boot; Windows: the
// creation FILETIME); compare identities of the same machine and boot only, never interpret them.
struct Identity {
  std::string executable;
  uint64_t start_time = 0;
  bool operator==(const Identity&) const = default;
};

// This process's own id.
uint32_t current_pid();

// When the process of `id` started, in whole Unix seconds (the fraction cut off), or none when
// that cannot be told. Windows: its creation time. Linux: the boot time of /proc/stat plus the
// start in clock ticks, so a system clock stepped since the boot shifts the answer by as much.
// Callers compare it with their own records' time stamps, with a little slack.
std::optional<uint64_t> start_unix_seconds(const Identity& id);

// Extra environment for a detached start: each pair is added, or replaces a variable of that name.
using Environment = std::vector<std::pair<std::string, std::string>>;

// How long run_hidden waits for its child unless the caller gives its own limit.
inline constexpr std::chrono::milliseconds kRunTimeout{60'000};

// Runs `program` with `args` (in order, each passed as one argument, never through a shell),
// without a window, with standard input from the null device, the caller's working folder and
// environment, and both output pipes read to their end together.
// - Exit code 0: returns the standard output, decoded as UTF-8 and not trimmed.
// - Cannot be started: throws "运行 {program} 失败" over the system error.
// - Other exit status: throws "{program} 返回 {status}：{stderr}" with the exit status text (see
//   exit_status_text; on Linux a child ended by a signal reads "signal: N") and the standard error,
//   untrimmed (an empty one leaves the message ending in "：").
// - Still running after `timeout`: the child is killed and the call throws
//   "{program} 在 {seconds} 秒内未退出，已强制结束".
// A bare program name is looked up on Windows in the system folder only ("powershell.exe" in its
// WindowsPowerShell folder there), on Linux along PATH.
std::string run_hidden(const std::string& program, const std::vector<std::string>& args,
                       std::chrono::milliseconds timeout = kRunTimeout);

// The first process listening on local TCP `port` (IPv4 or IPv6). Never throws: any failure, or no
// listener, or a listener whose process cannot be seen, gives no owner.
// Windows asks PowerShell (Get-NetTCPConnection, Get-Process); Linux reads /proc/net/tcp{,6} and
// the descriptors of the processes it may look at, the name being /proc/<pid>/comm.
std::optional<PortOwner> port_owner(uint16_t port);

// The executable path and command line of process `pid`. Never throws: a process that is gone, or a
// fact that cannot be read, gives empty texts. Windows asks PowerShell (Win32_Process); Linux reads
// /proc/<pid>/exe and /proc/<pid>/cmdline (arguments joined by single spaces). Line feeds inside
// the command line are kept; both texts are trimmed at their ends.
ProcessInfo process_info(uint32_t pid);

// The identity of running process `pid`, or none when there is no such process (a Linux zombie
// counts as gone) or it cannot be queried. Never throws.
std::optional<Identity> identity(uint32_t pid);

// Starts `program` (a path; a relative one is taken from the caller's working folder) with `args`
// in `working_dir`, detached: its own session and process group, no console, standard input from
// the null device, standard output and error to `log_file`, the caller's environment with `env`
// applied. The child outlives the caller; it is never waited for and never left as a zombie. No
// other descriptor or handle of the caller reaches the child (a listening socket of the service
// must not outlive it in a model server); on Windows the caller's standard handles also stop being
// inheritable for the rest of its life. Returns the child's process id.
// In order:
// - the log file's parent folders are created; failure throws the system error, without context;
// - the log file is created or truncated (others may read, write and delete it meanwhile); failure
//   throws "创建日志文件失败：{log_file}" over the system error;
// - the start fails (including a failing exec or working folder): throws "启动失败：{program}" over
//   the system error.
uint32_t spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                        const std::filesystem::path& working_dir, const Environment& env,
                        const std::filesystem::path& log_file);

// Starts `program` (a path) with `args` and returns at once: the child gets the caller's standard
// handles, environment and working folder, is never waited for and never left as a zombie. A start
// failure throws the system error, without context.
void start_program(const std::filesystem::path& program, const std::vector<std::string>& args);

// Opens `url` in the user's browser and returns without waiting. Unless it begins with exactly
// "https://" (lower case) it throws "只打开 https 地址" and starts nothing. Windows starts
// rundll32.exe url.dll,FileProtocolHandler; Linux starts xdg-open (found along PATH) with the
// address as its one argument. A start failure throws the system error.
void open_https_url(const std::string& url);

// How many ports from a start a port search tries.
inline constexpr uint32_t kPortSearchSpan = 50;

// The end of the port search from `start`, itself not tried: start + kPortSearchSpan, cut at
// 65535 (so 65535 is never tried).
constexpr uint32_t port_search_end(uint16_t start) {
  return std::min<uint32_t>(uint32_t{start} + kPortSearchSpan, 65535);
}

// The first port p from `start`, ascending, on which a TCP listener can be opened on 127.0.0.1
// (bound, listening with backlog 128, then closed at once). The range is [start, start +
// kPortSearchSpan), cut at 65535, which is never tried. Returns 0 when no port of the range works,
// and for start 0. Only a probe: another program may take the port before the caller binds it.
uint16_t find_free_port(uint16_t start);

// Ends process `pid` and all its descendants, forcibly, and waits (bounded) for that to be done.
// Windows runs taskkill /PID pid /T /F from the system folder; a non-zero exit throws
// "taskkill 返回 {status}（进程 {pid} 可能已退出）". Linux stops and kills the tree with signals;
// a process that does not exist (or is a zombie) throws "kill 返回 ESRCH（进程 {pid} 可能已退出）"
// (the errno name of the refusal). A tool that cannot be started throws the system error; a
// taskkill that hangs past the limit is killed and the call throws
// "taskkill 在 {seconds} 秒内未退出，已强制结束".
void kill_tree(uint32_t pid);

}  // namespace pxk::process
