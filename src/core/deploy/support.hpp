#pragma once
// What both deploy paths (llama.cpp and Quillox) do alike with the files and processes they own:
// plan texts that become path components, the unpacking of a release package into its install
// folder, the lock one deploy of a framework holds against another, recognising a server program
// of ours, watching a server this deploy started and ending it again when a later step fails.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/os/file_lock.hpp"
#include "common/process/process.hpp"
#include "core/context.hpp"
#include "core/deploy/events.hpp"
#include "core/deploy/verify.hpp"
#include "core/state.hpp"

namespace pxk::deploy {

// Plan texts become path components below the data home (version and variant folders, package
// file names); one that is not a single plain name could make a plan file write outside it.
// Throws "方案里的{what}不是单个文件名：{text}" for an empty text, "." or "..", a text holding "/",
// "\", ":" or NUL, or, where the file system has devices (Windows), a reserved device name (CON,
// NUL, COM1 …).
void require_file_name(std::string_view what, std::string_view text);

// A plan text naming a file inside a model repository, possibly in a sub-folder of it
// ("Q4_K_M/model.gguf"): components separated by "/", each a plain name by require_file_name's
// rule. Returns the relative path made of those components, which the local copy keeps below its
// folder. Throws "方案里的{what}不是仓库里的相对路径：{text}" otherwise (an empty component, a
// leading or doubled "/", ".", "..", a drive, a device name, "\" or NUL).
std::filesystem::path require_repository_path(std::string_view what, std::string_view text);

// The folder a package is unpacked into before it is moved into place: the install folder's full
// name with ".tmp" appended, beside it (so that "2026.47.1" and "2026.47.2" never share one).
std::filesystem::path unpack_folder(const std::filesystem::path& install_dir);

// Unpacks `package_file` into `unpack_dir` beside the install folder (removing a leftover of an
// earlier attempt first), requires `program_name` directly in it (else throws "压缩包里没有
// {program_name}"), makes that program executable by the user (release zips carry no permissions),
// creates the install folder's parents (paths::ensure_folder: private folders of the data home)
// and moves the unpacked folder into place. An install folder that exists without the program
// (what a crash between unpacking and moving leaves) is removed first: it would otherwise block
// every later attempt. A failure leaves the unpack folder and the package file behind and the
// install folder as it was; errors are the unpacking's, or the file system's under "写入 {path}".
void install_unpacked(const Config& config, const std::filesystem::path& package_file,
                      const std::filesystem::path& unpack_dir,
                      const std::filesystem::path& install_dir, std::string_view program_name);

// Before `program`, a server of the data home, is started: every folder from the home down to it
// must be a private folder (paths::check_folder, which throws "… 不是当前用户独占的文件夹"), and
// the program itself a regular file, not a link (else "启动失败：{program}" over
// "是链接，不会跟随" or "不是普通文件"), so that nothing outside the data home is ever started.
void check_program(const Config& config, const std::filesystem::path& program);

// How often a held lock file is tried again.
inline constexpr std::chrono::milliseconds kLockPoll{200};

// Takes the lock of `lock_file`, trying again every kLockPoll on the context's clock while another
// holder has it; `on_wait` (when given) runs once, before the first pause. Throws Error::cancelled
// on the context's stop request and the lock's own errors.
os::FileLock wait_for_lock(const Context& ctx, const std::filesystem::path& lock_file,
                           const std::function<void()>& on_wait = {});

// The lock that a deploy of `framework` holds from the moment it looks at the framework's install
// folder until its own record is written: without it two deploys of one framework at once (the
// console and the service) could unpack into one install folder together, replace it under each
// other's server, and each end or miss the other's server and leave one running that no record
// names. The lock file is <home>/<framework>.deploy.lock (the
// framework id is a plain name: the paths check their plan texts first). A deploy that finds it
// held emits the log event "另一个 {framework} 部署正在进行，等待它结束" and waits (wait_for_lock).
os::FileLock hold_framework(const Context& ctx, std::string_view framework,
                            const ProgressSink& sink);

// The failure of a server that did not come up: `message` ("llama-server 没有起来，日志：{log}")
// over the wait's error, and then, unless the wait was cancelled or the log holds nothing, one
// more cause "日志末尾：" with the last kLogTailLines lines of `log_file` on lines of their own,
// their control characters shown escaped. So a bad model and a taken port read apart without
// opening the file.
inline constexpr size_t kLogTailLines = 5;
Error not_up(std::string message, const Error& wait_error, const std::filesystem::path& log_file);

// True when `executable` (as process::identity reports it) is a file named `program_name` below
// `root`, a folder of the data home, compared after resolving links, and every folder from the
// home down to the executable's is a private folder: the only processes a deploy path may end.
// A folder that is a link, or that someone else could write to, makes no process ours.
bool is_program_under(const Config& config, const std::string& executable,
                      const std::filesystem::path& root, std::string_view program_name);

// True when every folder from the data home down to the folder of `executable` is a private
// folder (paths::check_folder passes). Never throws.
bool runs_from_private_folders(const Config& config, const std::filesystem::path& executable);

// A server this deploy started to listen on `port`. Its answers count only while it still runs
// and is the listener of that port: another program may already answer there (ours then fails
// to bind and exits).
//
// It is recorded in state.json as soon as its process exists (record_start), so that a deploy
// that is interrupted (Ctrl-C, the end of the service, a kill) or fails after the start leaves a
// server that still runs recorded: status lists it, stop ends it, and the next deploy of the
// framework replaces it as any recorded one. Where a failed deploy sees it gone, forget_if_gone
// drops that record again. The sink must outlive the object.
class StartedServer {
 public:
  StartedServer(uint32_t pid, std::string name, uint16_t port, const ProgressSink& sink);

  uint32_t pid() const { return pid_; }
  // Still the process started here.
  bool running() const;
  // Running, and the process that listens on the port.
  bool serves() const;
  // Throws "{name} 已退出（进程 {pid}）" unless it runs.
  void require_running() const;
  // require_running, then throws "端口 {port} 上应答的不是本次启动的 {name}（进程 {pid}）" unless
  // it is the listener of its port.
  void require_serving() const;
  // The readiness wait's view of it: the wait ends once it has exited, and an answer counts only
  // while it serves.
  verify::StartedWatch watch() const;

  // Adds `record` (this server's entry: its pid, port and a start time no earlier than its
  // process's) to state.json in place of the entries of its framework. When that fails, the
  // server is ended again (end) and the error thrown, so that no server of ours runs that no
  // record names.
  void record_start(const Config& config, Deployment record);
  // For a deploy that failed: when the process has ended (no process of its id, or a later one
  // that reuses the id), the entry record_start wrote goes again, and only that entry. A process
  // that runs keeps its entry. Never throws: an entry that stays names a server that status shows
  // as not running and stop drops.
  void forget_if_gone(const Config& config) noexcept;
  // Ends it, but only while the process is still the one started (its identity unchanged), and
  // says so in a log event: "已结束本次启动的 {name}（进程 {pid}）", or "结束本次启动的
  // {name}（进程 {pid}）失败：{error}".
  void end();

 private:
  uint32_t pid_;
  std::optional<process::Identity> identity_;
  std::string name_;
  uint16_t port_;
  const ProgressSink& sink_;
  std::optional<Deployment> record_;  // what record_start wrote
};

}  // namespace pxk::deploy
