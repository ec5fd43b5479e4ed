#pragma once
// The deployment records: `state.json` in the data home, the program's only memory of the model
// servers it looks after. Nothing is cached: every reader loads the file again.

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.hpp"
#include "core/context.hpp"

namespace pxk {

// One recorded server. The deploy paths fill the first eight fields; a registration of a service
// that an online-agent plan started fills them all. Optional fields are left out of every JSON
// form when absent (never written as null).
struct Deployment {
  std::string framework;     // identity: "quillox", "llamacpp-<backend>", "arena-<port>"
  std::string model;         // the plan's model id (or what a registration named)
  std::string served_model;  // the name chat requests use
  uint16_t port = 0;
  uint32_t pid = 0;                   // 0: no process recorded
  std::string base_url;               // "http://127.0.0.1:<port>/v1" for deployments made here
  uint64_t started_at = 0;            // Unix seconds
  std::string log_file;               // empty for a registered service
  std::optional<std::string> source;  // "arena" for a registered service
  std::optional<std::string> label;
  std::optional<std::string> api_key;
  std::optional<std::string> process;  // the listener's process name at registration
  std::optional<std::string> session_id;
  std::optional<nlohmann::json> record;  // stored unchanged

  static const json::Schema<Deployment>& json_schema();

  // Keys in declared order (the record's own writers).
  nlohmann::ordered_json to_ordered_json() const;
  // One line, no spaces, declared order: the form inside a DeployResult.
  std::string to_compact() const;
  // Free-form value: keys sorted by bytes when written.
  nlohmann::json to_json() const;
};

// One entry of a status report: a deployment and whether it answered just now. Never read back.
struct DeploymentStatus {
  Deployment deployment;
  bool running = false;

  // Free-form value (sorted keys, `running` among them).
  nlohmann::json to_json() const;
  // A list pretty-printed with two-space indent, each entry with the Deployment keys in declared
  // order followed by `running`; no final line feed.
  static std::string list_to_pretty(const std::vector<DeploymentStatus>& list);
};

struct State {
  std::vector<Deployment> deployments;  // in the order added; a replaced entry moves to the end

  static const json::Schema<State>& json_schema();

  // Reads <home>/state.json. The home must pass paths::check_home (a home that another user
  // could have written to is refused, not read). A missing home, or a file whose metadata cannot
  // be read (missing), gives an empty state; a file that cannot be read (not a regular file,
  // bigger than os::kMaxReadBytes) or is not UTF-8 throws "读取 {path}" over the cause; one that
  // is not a State throws the reader's message ("… at line L column C") without context.
  static State load(const Config& config);
  // Writes <home>/state.json (creating the home) in the pretty form, atomically and user-only:
  // a failed save leaves the previous file byte for byte as it was. Throws "写入 {path}" over the
  // file-system error, or the refusal of the home.
  static void save(const Config& config, const State& state);

  // The document form: two-space indent, UTF-8 as is, no final line feed.
  std::string to_pretty() const;

  // Drops every entry of the same framework, then appends `deployment`.
  void add_deployment(Deployment deployment);
};

namespace state {

// Drop every entry whose framework / base URL equals the text byte for byte; order kept.
void remove_framework(std::vector<Deployment>& list, std::string_view framework);
void remove_base_url(std::vector<Deployment>& list, std::string_view base_url);

// True when `a` and `b` record the same server start: framework, pid, port and start time equal.
// A record written since (a new start of the same framework) is another one.
bool same_record(const Deployment& a, const Deployment& b);
// Drop the entries that are `record` itself (same_record); order kept.
void remove_record(std::vector<Deployment>& list, const Deployment& record);

// One load-modify-save pass under the data home's lock file (`state.json.lock`), so that passes
// of several threads and processes (the console and the local service) never undo each other.
// `change` runs with the lock held; if it throws, nothing is saved. Throws load and save errors.
// `change` must be quick: it never waits for a process or runs a tool. A caller that must (end a
// server, ask who listens on a port) decides on a State::load of its own, acts outside the lock,
// then re-checks and writes here (same_record tells whether an entry is still the one it saw).
void update(const Config& config, const std::function<void(State&)>& change);

// Whole seconds since 1970-01-01 UTC, the fraction cut off; 0 for an earlier time.
uint64_t unix_seconds(std::chrono::system_clock::time_point t);
// unix_seconds of the system clock now: the source of every time stamp.
uint64_t unix_now();

}  // namespace state
}  // namespace pxk
