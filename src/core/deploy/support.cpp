#include "core/deploy/support.hpp"

#include <algorithm>
#include <system_error>

#include "common/error.hpp"
#include "common/os/file_names.hpp"
#include "common/os/fsutil.hpp"
#include "common/os/system_error.hpp"
#include "common/path_text.hpp"
#include "common/text.hpp"
#include "core/archive/entry_names.hpp"
#include "core/archive/extract.hpp"
#include "core/deploy/owner.hpp"
#include "core/paths.hpp"
#include "core/state.hpp"

namespace pxk::deploy {
namespace fs = std::filesystem;
namespace {

Error fs_error(const std::error_code& ec) {
  return Error(os::system_message(ec));
}

bool is_plain_name(std::string_view text) {
  return !text.empty() && text != "." && text != ".." &&
         text.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos &&
         !(os::windows_file_names() && archive::is_windows_unsafe_component(text));
}

}  // namespace

void require_file_name(std::string_view what, std::string_view text) {
  if (!is_plain_name(text)) {
    throw Error("方案里的" + std::string(what) + "不是单个文件名：" + std::string(text));
  }
}

fs::path require_repository_path(std::string_view what, std::string_view text) {
  fs::path relative;
  size_t start = 0;
  while (true) {
    const size_t slash = text.find('/', start);
    const std::string_view component = text.substr(start, slash - start);
    if (!is_plain_name(component)) {
      throw Error("方案里的" + std::string(what) + "不是仓库里的相对路径：" + std::string(text));
    }
    relative /= path_from_utf8(component);
    if (slash == std::string_view::npos) return relative;
    start = slash + 1;
  }
}

fs::path unpack_folder(const fs::path& install_dir) {
  fs::path p = install_dir;
  p += ".tmp";
  return p;
}

void install_unpacked(const Config& config, const fs::path& package_file,
                      const fs::path& unpack_dir, const fs::path& install_dir,
                      std::string_view program_name) {
  paths::ensure_folder(config, install_dir.parent_path());
  std::error_code ec;
  fs::remove_all(unpack_dir, ec);  // a leftover of an earlier attempt; the unpacking will tell
  archive::extract_zip(package_file, unpack_dir);

  const fs::path program = unpack_dir / path_from_utf8(program_name);
  if (!os::is_file(program)) throw Error("压缩包里没有 " + std::string(program_name));
  // Release zips are Windows builds and carry no permissions; where that matters the program
  // must be made executable (elsewhere this changes nothing). Like everything unpacked, it stays
  // the user's alone.
  fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add, ec);
  if (ec) throw fs_error(ec).context("写入 " + path_text(program));

  // An install folder without the program is what a crash between the unpacking and the move (or
  // a hand-edited folder) leaves; it would make the move fail on every later attempt.
  if (fs::exists(install_dir, ec)) {
    fs::remove_all(install_dir, ec);
    if (ec) throw fs_error(ec).context("写入 " + path_text(install_dir));
  }
  fs::rename(unpack_dir, install_dir, ec);
  if (ec) throw fs_error(ec).context("写入 " + path_text(install_dir));
}

void check_program(const Config& config, const fs::path& program) {
  paths::check_folder(config, program.parent_path());
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(program, ec);
  const char* refusal = fs::is_symlink(st)                           ? "是链接，不会跟随"
                        : fs::exists(st) && !fs::is_regular_file(st) ? "不是普通文件"
                                                                     : nullptr;
  if (refusal) throw Error("启动失败：" + path_text(program), std::string(refusal));
}

bool runs_from_private_folders(const Config& config, const fs::path& executable) {
  try {
    // A process reports its executable with every link resolved, the home may be named through
    // one: find the folder that is the home, and check the folders below it by the home's name.
    const fs::path& home = paths::home_dir(config);
    fs::path below;
    for (fs::path at = fs::weakly_canonical(executable.parent_path());; at = at.parent_path()) {
      std::error_code ec;
      if (fs::equivalent(at, home.empty() ? fs::path(".") : home, ec) && !ec) break;
      if (at == at.parent_path()) return false;
      below = below.empty() ? at.filename() : at.filename() / below;
    }
    paths::check_folder(config, below.empty() ? home : home / below);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool is_program_under(const Config& config, const std::string& executable, const fs::path& root,
                      std::string_view program_name) {
  if (executable.empty()) return false;
  const fs::path exe = path_from_utf8(executable);
  return exe.filename() == path_from_utf8(program_name) && lies_below(exe, root) &&
         runs_from_private_folders(config, exe);
}

os::FileLock wait_for_lock(const Context& ctx, const fs::path& lock_file,
                           const std::function<void()>& on_wait) {
  for (bool first = true;; first = false) {
    if (auto lock = os::FileLock::try_lock(lock_file)) return std::move(*lock);
    if (first && on_wait) on_wait();
    if (!ctx.clock().sleep_for(kLockPoll, ctx.stop())) throw Error::cancelled();
  }
}

os::FileLock hold_framework(const Context& ctx, std::string_view framework,
                            const ProgressSink& sink) {
  const fs::path home = paths::ensure_home(ctx.config());
  const std::string name(framework);
  return wait_for_lock(ctx, home / path_from_utf8(name + ".deploy.lock"), [&] {
    emit(sink, Event::log("另一个 " + name + " 部署正在进行，等待它结束"));
  });
}

Error not_up(std::string message, const Error& wait_error, const fs::path& log_file) {
  Error e = wait_error.context(std::move(message));
  if (wait_error.is_cancelled()) return e;
  const std::string tail = paths::tail_lines(log_file, kLogTailLines);
  if (tail.empty()) return e;
  return e.with_cause("日志末尾：\n" + text::escape_controls(tail));
}

StartedServer::StartedServer(uint32_t pid, std::string name, uint16_t port,
                             const ProgressSink& sink)
    : pid_(pid),
      identity_(process::identity(pid)),
      name_(std::move(name)),
      port_(port),
      sink_(sink) {}

bool StartedServer::running() const {
  const auto now = process::identity(pid_);
  return now && identity_ && *now == *identity_;
}

bool StartedServer::serves() const {
  if (!running()) return false;
  const std::optional<process::PortOwner> owner = process::port_owner(port_);
  return owner && owner->pid == pid_;
}

void StartedServer::require_running() const {
  if (!running()) throw Error(name_ + " 已退出（进程 " + std::to_string(pid_) + "）");
}

void StartedServer::require_serving() const {
  require_running();
  if (!serves()) {
    throw Error("端口 " + std::to_string(port_) + " 上应答的不是本次启动的 " + name_ + "（进程 " +
                std::to_string(pid_) + "）");
  }
}

verify::StartedWatch StartedServer::watch() const {
  return {[this] { require_running(); }, [this] { return serves(); }};
}

void StartedServer::record_start(const Config& config, Deployment record) {
  try {
    state::update(config, [&](State& s) { s.add_deployment(record); });
  } catch (...) {
    end();
    throw;
  }
  record_ = std::move(record);
}

void StartedServer::forget_if_gone(const Config& config) noexcept {
  if (!record_) return;
  // Gone only when provably so: a process of its id that began at the recorded instant is still
  // the server, whatever its executable path reads now (a replaced install shows as deleted).
  const std::optional<process::Identity> now = process::identity(pid_);
  if (now && identity_ && now->start_time == identity_->start_time) return;
  try {
    state::update(config, [&](State& s) { state::remove_record(s.deployments, *record_); });
  } catch (...) {
    // The entry stays: status lists it as not running, and stop drops it.
  }
}

void StartedServer::end() {
  if (!running()) return;
  const std::string who = name_ + "（进程 " + std::to_string(pid_) + "）";
  try {
    process::kill_tree(pid_);
    emit(sink_, Event::log("已结束本次启动的 " + who));
  } catch (const Error& e) {
    emit(sink_, Event::log("结束本次启动的 " + who + "失败：" + e.joined()));
  }
}

}  // namespace pxk::deploy
