#pragma once
// Whose process stands behind a recorded server now. A process id or a process name alone proves
// nothing (ids are reused, names are shared), so nothing recorded is ended before the process
// that would be ended has been checked against what the record says about it.

#include <cstdint>
#include <filesystem>
#include <functional>

#include "core/context.hpp"
#include "core/state.hpp"

namespace pxk::deploy {

// How far (seconds) a process's start may lie after the time stamp it is compared with: start
// times are read with whole-second rounding, and on Linux through the boot time.
inline constexpr uint64_t kStartSlack = 2;

// An entry written by the registration of a server that an online-agent plan started: its
// `source` is exactly "arena".
bool is_online_agent_entry(const Deployment& d);

struct ServerProcess {
  enum class Kind {
    none,   // nothing runs there (no pid, no such process, nobody listens on the port)
    ours,   // the recorded server itself: safe to end
    other,  // some other process: leave it alone
  };
  Kind kind = Kind::none;
  uint32_t pid = 0;  // the process looked at; 0 with none
};

// For a deployment this program started: the process of its `pid` is ours when it runs a program
// from the data home's framework folders (the Quillox and llama.cpp installs), reached through
// private folders only (runs_from_private_folders), and began no later than the record's
// `started_at` (plus kStartSlack).
// For an online-agent entry: the process that listens on its `port` is ours when its name equals
// the entry's `process` ignoring ASCII case, and its executable and command line are those kept in
// the record's `process` object at registration (both must have been seen then). The entry's
// `pid` is not used.
// Never throws: a fact that cannot be read makes the process `other` (or `none` when absent).
ServerProcess server_process(const Config& config, const Deployment& d);

// True when process `pid` runs, `program_ok` accepts its executable path, and it began no later
// than `not_after` (Unix seconds, plus kStartSlack). Never throws.
bool is_process_of(uint32_t pid, const std::function<bool(const std::filesystem::path&)>& program_ok,
                   uint64_t not_after);

// True when `file` lies somewhere below `folder` (checked by file identity, so case, links and
// relative forms do not matter); false when either cannot be examined.
bool lies_below(const std::filesystem::path& file, const std::filesystem::path& folder);

}  // namespace pxk::deploy
