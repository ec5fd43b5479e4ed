#include "core/deploy/owner.hpp"

#include <optional>
#include <string>
#include <system_error>

#include "common/json/members.hpp"
#include "common/path_text.hpp"
#include "common/process/process.hpp"
#include "common/text.hpp"
#include "core/deploy/support.hpp"
#include "core/paths.hpp"

namespace pxk::deploy {

namespace fs = std::filesystem;

namespace {

// The folders under which the deploy paths install the servers they start.
bool is_framework_program(const Config& config, const fs::path& exe) {
  // quillox_dir / llamacpp_dir name <home>/quillox/<version> and <home>/llamacpp/<version>/<backend>.
  const fs::path quillox = paths::quillox_dir(config, "v").parent_path();
  const fs::path llamacpp = paths::llamacpp_dir(config, "v", "b").parent_path().parent_path();
  return (lies_below(exe, quillox) || lies_below(exe, llamacpp)) &&
         runs_from_private_folders(config, exe);
}

ServerProcess own_server(const Config& config, const Deployment& d) {
  if (d.pid == 0 || !process::identity(d.pid)) return {};
  const auto program_ok = [&config](const fs::path& exe) {
    return is_framework_program(config, exe);
  };
  const bool ours = is_process_of(d.pid, program_ok, d.started_at);
  return {ours ? ServerProcess::Kind::ours : ServerProcess::Kind::other, d.pid};
}

ServerProcess registered_server(const Deployment& d) {
  const std::optional<process::PortOwner> owner = process::port_owner(d.port);
  if (!owner) return {};
  ServerProcess other{ServerProcess::Kind::other, owner->pid};
  if (!d.process || !text::ascii_iequals(owner->name, *d.process)) return other;
  if (!d.record || !d.record->is_object()) return other;
  const auto kept = d.record->find("process");
  if (kept == d.record->end()) return other;
  const std::optional<std::string> exe = json::text_member(*kept, "executable");
  const std::optional<std::string> cmd = json::text_member(*kept, "command_line");
  if (!exe || exe->empty() || !cmd) return other;
  const process::ProcessInfo now = process::process_info(owner->pid);
  if (now.executable != *exe || now.command_line != *cmd) return other;
  return {ServerProcess::Kind::ours, owner->pid};
}

}  // namespace

bool is_online_agent_entry(const Deployment& d) { return d.source && *d.source == "arena"; }

ServerProcess server_process(const Config& config, const Deployment& d) {
  try {
    return is_online_agent_entry(d) ? registered_server(d) : own_server(config, d);
  } catch (const std::exception&) {
    // A fact that could not be read: whatever runs there is not known to be ours.
    return {d.pid != 0 ? ServerProcess::Kind::other : ServerProcess::Kind::none, d.pid};
  }
}

bool is_process_of(uint32_t pid, const std::function<bool(const fs::path&)>& program_ok,
                   uint64_t not_after) {
  try {
    const std::optional<process::Identity> id = process::identity(pid);
    if (!id || !program_ok(path_from_utf8(id->executable))) return false;
    const std::optional<uint64_t> started = process::start_unix_seconds(*id);
    return started && *started <= not_after + kStartSlack;
  } catch (const std::exception&) {
    return false;
  }
}

bool lies_below(const fs::path& file, const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return false;
  // Walk up from the file's folder: the file itself may be gone (a replaced install) while the
  // folder it ran from is still there. The walk starts from the resolved folder, so ".." steps and
  // links in `file` cannot make a folder outside look like one inside.
  fs::path p = fs::weakly_canonical(file.parent_path(), ec);
  if (ec) return false;
  while (!p.empty()) {
    if (fs::equivalent(p, folder, ec) && !ec) return true;
    ec.clear();
    fs::path up = p.parent_path();
    if (up == p) break;
    p = std::move(up);
  }
  return false;
}

}  // namespace pxk::deploy
