#pragma once
// The record Pexara Arena sessions keep on disk: one JSON-lines file per session,
// <home>/arena-sessions/<paths::file_safe_id(id)>.jsonl, to which every change appends the whole
// record as one compact line (readers take the newest line that is a JSON object). A file that
// grows past kCompactAbove bytes is replaced by its newest line. The older index
// <home>/arena-sessions.json (one object of session id → record) is only read, for sessions
// without a readable file.
//
// A record is a free-form JSON object (keys in byte order): `agent_url`, `current_state` (the
// situation), `log` (session_log.hpp), `machine` (the machine profile last sent), `task_id`,
// `updated` (Unix seconds); every writer keeps the keys it does not name.
//
// Every read-modify-write of a record holds one process-wide lock; reads take none. Two
// processes may append to one file at once: each line is written whole, so neither loses one.
// No operation reports an I/O error: a failed write leaves the record missing from disk, an
// unreadable record reads as none.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/arena/session_log.hpp"
#include "core/context.hpp"

namespace pxk::arena {

using SessionRecord = nlohmann::json;

// A file that an append brings above this size (4 MiB) is cut back to the line just appended.
inline constexpr std::uint64_t kCompactAbove = 4u << 20;

// <home>/arena-sessions/<paths::file_safe_id>.jsonl. Creates nothing.
std::filesystem::path session_log_path(const Config& config, std::string_view session_id);

// The newest line of the session's file that is a JSON object; when the file cannot be read as
// UTF-8 (missing too), the older index's entry when that is an object. Otherwise none.
std::optional<SessionRecord> read_session(const Config& config, const std::string& session_id);
// The same; the entry point of the other modules.
std::optional<SessionRecord> load_session(const Config& config, const std::string& session_id);

// Appends `record` as one line to the session's file (creating its folder and the file,
// user-only), flushed to stable storage, then compacts a file above kCompactAbove. The caller
// holds the store's lock. Failures are ignored.
void append_session(const Config& config, std::string_view session_id, const SessionRecord& record);

// The record's non-empty text `task_id`; throws "本机没有会话 {id} 的任务号" otherwise.
std::string task_id_of(const Config& config, const std::string& session_id);

// Stores the task's "id" and `agent_url` (and the situation and machine when given) in the
// record of the task's "contextId". A task without a context id writes nothing.
void remember_task(const Config& config, const std::string& agent_url, const nlohmann::json& task,
                   const std::optional<nlohmann::json>& situation = std::nullopt,
                   const std::optional<nlohmann::json>& machine = std::nullopt);

// One action and its reply, as the action layer stores them.
struct Turn {
  std::string session_id;  // the reply task's contextId
  std::string task_id;     // the reply task's id
  std::string agent_url;   // the client's
  bool continued = false;  // the action named an existing session
  bool usable = true;      // the reply is not an error reply
  // The situation the caller loaded before sending (a named session whose record held one).
  std::optional<nlohmann::json> loaded_situation;
  nlohmann::json action;                         // as sent
  nlohmann::json reply_data;                     // the reply document
  std::optional<nlohmann::json> machine;         // the machine profile of the action
  nlohmann::json log = nlohmann::json::array();  // the entries sent, this action's last
};

// Stores the turn and returns the record as stored: task id and agent URL; for a usable reply
// the situation moved on (update_situation over the record's situation when the session was
// continued, else over the loaded one) and the machine when given; the turn's log merged into
// the record's (entries already there by log_entry_key dropped, the newest kLogLimit kept).
// A turn without a session id is not stored.
SessionRecord save_turn(const Config& config, const Turn& turn);

// Notes a plan step's run in an existing record (none: nothing is written): the step's status in
// the situation (set_step_status) and a log entry "step" with "{step id} {title}" and the status.
void record_step_run(const Config& config, const std::string& session_id,
                     const std::string& step_id, const std::string& status);

// Stores a copy of `record` under a new random session id, with an empty task id and a log entry
// of `action`, `detail` and "另开新对话 {new id}"; returns the new id. The source is untouched.
std::string fork_session(const Config& config, const SessionRecord& record, std::string_view action,
                         std::string_view detail);

}  // namespace pxk::arena
