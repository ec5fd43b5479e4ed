/*
 * Keeps each session's record as a growing file of JSON lines and updates it by read, change and
 * append. remember_task, save_turn and record_step_run take store_lock, load the newest record
 * through record_or_empty, change their own keys and hand the whole record to append_session,
 * which expects the lock to be held. Reads fall back to the old index when the session's file
 * cannot be read, so the first update of a session known only there carries its record into a file
 * of its own.
 */
#include "core/arena/session_store.hpp"

#include <mutex>
#include <set>
#include <system_error>

#include "common/error.hpp"
#include "common/json/members.hpp"
#include "common/json/record.hpp"
#include "common/os/file_append.hpp"
#include "common/os/fsutil.hpp"
#include "common/text.hpp"
#include "core/arena/ids.hpp"
#include "core/arena/situation.hpp"
#include "core/paths.hpp"
#include "core/state.hpp"

namespace pxk::arena {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The session-store lock: one per process, around every read-modify-write of a record.
std::mutex& store_lock() {
  // The mutex is not recursive: code that holds it must not call remember_task, save_turn,
  // record_step_run or fork_session.
  static std::mutex lock;
  return lock;
}

fs::path sessions_dir(const Config& config) {
  return paths::home_dir(config) / "arena-sessions";
}

// Folds a thrown Error and a value of another type into one empty result, which lets newest_record
// step past a damaged line.
std::optional<Json> object_value(std::string_view text) {
  try {
    Json value = json::read_value(text);
    if (value.is_object()) return value;
  } catch (const Error&) {
  }
  return std::nullopt;
}

// Used only when the session's own file cannot be read. A file that reads but holds no object line
// does not lead here.
std::optional<SessionRecord> from_old_index(const Config& config, const std::string& session_id) {
  std::string text;
  try {
    text = os::read_utf8(paths::home_dir(config) / "arena-sessions.json");
  } catch (const Error&) {
    return std::nullopt;
  }
  const std::optional<Json> index = object_value(text);
  if (!index) return std::nullopt;
  const auto it = index->find(session_id);
  if (it == index->end() || !it->is_object()) return std::nullopt;
  return *it;
}

// The newest line that is a JSON object: lines end at "\n" (one "\r" before it dropped), and a
// last line without one counts.
std::optional<SessionRecord> newest_record(std::string_view text) {
  // Lines are tried from the end: "A\nB\n" gives B first, then A if B is not an object.
  if (text.ends_with('\n')) text.remove_suffix(1);
  for (;;) {
    const size_t cut = text.rfind('\n');
    std::string_view line = cut == std::string_view::npos ? text : text.substr(cut + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto record = object_value(line)) return record;
    // This test follows the parse, so the first line of the file gets its turn before the search
    // gives up.
    if (cut == std::string_view::npos) return std::nullopt;
    text = text.substr(0, cut);
  }
}

// The status is taken without following links. Links, other non-files and errors count as 0, so
// append_session does not go on to replace such a path.
std::uint64_t size_of_regular(const fs::path& file) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(file, ec);
  if (ec || !fs::is_regular_file(status)) return 0;
  const std::uint64_t size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

void set_updated(Json& record) {
  record["updated"] = state::unix_now();
}

Json record_or_empty(const Config& config, const std::string& session_id) {
  return read_session(config, session_id).value_or(Json::object());
}

}  // namespace

fs::path session_log_path(const Config& config, std::string_view session_id) {
  return sessions_dir(config) / (paths::file_safe_id(session_id) + ".jsonl");
}

std::optional<SessionRecord> read_session(const Config& config, const std::string& session_id) {
  std::string text;
  try {
    text = os::read_utf8(session_log_path(config, session_id));
  } catch (const Error&) {
    return from_old_index(config, session_id);
  }
  return newest_record(text);
}

std::optional<SessionRecord> load_session(const Config& config, const std::string& session_id) {
  return read_session(config, session_id);
}

void append_session(const Config& config, std::string_view session_id,
                    const SessionRecord& record) {
  const fs::path file = session_log_path(config, session_id);
  try {
    paths::ensure_folder(config, file.parent_path());
  } catch (const std::exception&) {
    return;  // a folder that cannot be made or is not the user's alone takes no record
  }
  // Compact JSON escapes line breaks inside texts, so a record stays on one line and newest_record
  // can split at "\n".
  std::string line = json::compact(record);
  line += '\n';
  std::uint64_t size = 0;
  try {
    size = os::append_line_synced(file, line);
  } catch (const std::exception&) {
    // The append may have failed on a file that is already too large. Its size then still leads to
    // the replacement below, which stores the new line after all.
    size = size_of_regular(file);
  }
  // Older lines can go because each line holds a whole record. A file of exactly 4194304 bytes
  // stays; one byte more and it is replaced.
  if (size <= kCompactAbove) return;
  try {
    os::write_atomic(file, line, {.user_only = true});
  } catch (const std::exception&) {
  }
}

std::string task_id_of(const Config& config, const std::string& session_id) {
  const std::optional<SessionRecord> record = read_session(config, session_id);
  if (record) {
    const std::optional<std::string> id = json::text_member(*record, "task_id");
    // fork_session stores an empty id, so a forked session throws here until a later write gives
    // it a task.
    if (id && !id->empty()) return *id;
  }
  std::string message = "本机没有会话 ";
  message += session_id;
  message += " 的任务号";
  throw Error(std::move(message));
}

void remember_task(const Config& config, const std::string& agent_url, const Json& task,
                   const std::optional<Json>& situation, const std::optional<Json>& machine) {
  const std::string session_id = json::text_member(task, "contextId").value_or("");
  if (session_id.empty()) return;
  // Held from the read to the append. Two interleaved updates would each append a full record, and
  // the later line would undo the earlier change.
  std::lock_guard lock(store_lock());
  Json record = record_or_empty(config, session_id);
  // A task without an id overwrites the stored one with empty text, whereas an absent situation or
  // machine leaves the stored value alone.
  record["task_id"] = json::text_member(task, "id").value_or("");
  record["agent_url"] = agent_url;
  if (situation) record["current_state"] = *situation;
  if (machine) record["machine"] = *machine;
  set_updated(record);
  append_session(config, session_id, record);
}

SessionRecord save_turn(const Config& config, const Turn& turn) {
  std::lock_guard lock(store_lock());
  Json record = record_or_empty(config, turn.session_id);
  record["task_id"] = turn.task_id;
  record["agent_url"] = turn.agent_url;
  // An error reply still updates the task id, URL and log, but the situation and machine stay as
  // they were.
  if (turn.usable) {
    // A continued session prefers the situation just read under the lock, since it may have moved
    // on after the caller loaded its copy. The loaded copy serves when the record holds no object.
    std::optional<Json> base = turn.loaded_situation;
    if (turn.continued) {
      const auto stored = record.find("current_state");
      if (stored != record.end() && stored->is_object()) base = *stored;
    }
    record["current_state"] = update_situation(std::move(base), turn.action, turn.reply_data);
    if (turn.machine) record["machine"] = *turn.machine;
  }

  // The turn's log may repeat stored entries, so those with a known key are skipped. Stored a, b
  // and sent b, c give a, b, c, with b keeping its stored result.
  Json log = record.contains("log") && record["log"].is_array() ? record["log"] : Json::array();
  std::set<std::string> known;
  log_entry_key(log, known);
  if (turn.log.is_array()) {
    for (const Json& entry : turn.log) {
      if (!known.contains(entry_key(entry))) log.push_back(entry);
    }
  }
  // Trimmed after the merge, so 98 stored and 5 new entries lose the 3 at the front.
  if (log.size() > kLogLimit) log.erase(log.begin(), log.end() - kLogLimit);
  record["log"] = std::move(log);
  set_updated(record);
  if (!turn.session_id.empty()) append_session(config, turn.session_id, record);
  return record;
}

void record_step_run(const Config& config, const std::string& session_id,
                     const std::string& step_id, const std::string& status) {
  // This read only tells whether a record exists. The content is read again under the lock,
  // because another thread may append in between.
  if (!read_session(config, session_id)) return;
  std::lock_guard lock(store_lock());
  Json record = record_or_empty(config, session_id);
  std::string title;
  const auto situation = record.find("current_state");
  if (situation != record.end() && situation->is_object()) {
    const auto steps = situation->find("steps");
    if (steps != situation->end() && steps->is_array()) {
      for (const Json& step : *steps) {
        if (json::text_member(step, "id") == step_id) {
          title = json::text_member(step, "title").value_or("");
          break;
        }
      }
    }
    // Without a situation object there is no step list to update, and the run shows only in the
    // log.
    set_step_status(*situation, step_id, status);
  }
  std::string detail = step_id;
  detail += ' ';
  detail += title;
  // When no step matches, the title stays empty and trim removes the space after the id.
  push_log(record, log_entry("step", text::trim(text::lossy_utf8(detail)), status));
  set_updated(record);
  append_session(config, session_id, record);
}

std::string fork_session(const Config& config, const SessionRecord& record, std::string_view action,
                         std::string_view detail) {
  const std::string session_id = new_id();
  Json copy = record;
  copy["task_id"] = "";
  std::string result = "另开新对话 ";
  result += session_id;
  push_log(copy, log_entry(action, detail, result));
  set_updated(copy);
  // The copy is complete before the lock is taken: the id is new, so there is no stored record to
  // read and merge.
  std::lock_guard lock(store_lock());
  append_session(config, session_id, copy);
  return session_id;
}

}  // namespace pxk::arena
