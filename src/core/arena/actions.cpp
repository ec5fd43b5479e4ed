/*
 * Sends one user action to the agent and records the turn that results. The entry points at the
 * end each build an action object and hand it to send_action, which loads the session's record,
 * assembles a state document from profile, notes, situation and log, and sends it along with the
 * action. That state lets a conversation whose task is lost go on in a new task, with a single
 * resend. The reply is then parsed, summed up in the log and passed to save_turn.
 */
#include "core/arena/actions.hpp"

#include <exception>
#include <utility>

#include "common/error.hpp"
#include "common/json/members.hpp"
#include "common/text.hpp"
#include "core/arena/ids.hpp"
#include "core/arena/redact.hpp"
#include "core/arena/reply_kinds.hpp"
#include "core/arena/session_log.hpp"
#include "core/arena/session_store.hpp"
#include "core/arena/situation.hpp"
#include "core/arena/state_template.hpp"
#include "core/arena/transport.hpp"
#include "core/settings.hpp"

namespace pxk::arena {
namespace {

using nlohmann::json;

std::string text_of(const json& object, const char* key) {
  return pxk::json::text_member(object, key).value_or("");
}

// Null when `object` is no object or the member is missing or of another type. The pointer leads
// into `object`, so it must not outlive it.
const json* object_member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it != object.end() && it->is_object() ? &*it : nullptr;
}

json parts_of(const json& data, const std::optional<std::string>& text) {
  json parts = json::array();
  if (text) parts.push_back({{"text", *text}});
  parts.push_back({{"data", data}});
  return parts;
}

// Each call takes a new messageId, so a resend goes out as a message of its own.
json message_of(json parts) {
  return {{"messageId", new_id()}, {"role", "ROLE_USER"}, {"parts", std::move(parts)}};
}

// The resume trigger of a failed send: the error's own message names a task that is lost.
bool names_lost_task(const Error& e) {
  // Both halves must match, in any case: "Task 42 not found" counts, "Session not found" does not.
  const std::string message = text::ascii_lower(e.message());
  return message.find("task") != std::string::npos &&
         (message.find("not found") != std::string::npos ||
          message.find("does not exist") != std::string::npos);
}

// The other form of a loss: the send itself succeeds, but the reply's data carries the error.
bool session_lost(const json& task) {
  const json& data = parse_task(task).data;
  return text_of(data, "error") == "session_not_found";
}

// Puts the resume entry just before the action's own entry (the last) of the state's log.
void insert_resume_entry(json& data) {
  // Without a log array in the state there is nothing to insert into, and the data stays as it is.
  json* log = data.is_object() && data.contains("state") && data["state"].is_object() &&
                      data["state"].contains("log") && data["state"]["log"].is_array()
                  ? &data["state"]["log"]
                  : nullptr;
  if (!log) return;
  const LogEntry entry =
      log_entry("resume", "Pexara Arena 已删除这段对话", std::string("按状态文件在新任务里接着聊"));
  // A log of [a, b] becomes [a, resume, b], which keeps the action's own entry last. An empty log
  // is handled apart because it has no element before end().
  log->insert(log->empty() ? log->begin() : log->end() - 1, entry);
}

}  // namespace

// Condenses an action into the one line its log entry shows, picking the fields by the kind of
// action.
std::string action_detail(const json& action) {
  const std::string kind = text_of(action, "action");
  if (kind == "report_result") {
    const auto success = action.is_object() ? action.find("success") : action.end();
    const bool yes = action.is_object() && success != action.end() && success->is_boolean() &&
                     success->get<bool>();
    std::string detail = yes ? "success=true " : "success=false ";
    detail.append(text_of(action, "note"));
    // Without a note this trims the trailing blank, leaving just "success=true" or
    // "success=false".
    return std::string(text::trim(detail));
  }
  if (kind == "report_issue") {
    std::string detail = text_of(action, "step_id");
    detail.append(" ").append(text_of(action, "error_text"));
    return std::string(text::trim(detail));
  }
  if (kind == "choose") {
    std::string detail = text_of(action, "stage");
    return detail.append(": ").append(text_of(action, "choice"));
  }
  // The first non-empty field wins, in this order: a start action shows its need, an answer its
  // text.
  for (const char* key : {"need", "question", "text", "error_text"}) {
    std::string value = text_of(action, key);
    if (!value.empty()) return value;
  }
  return "";
}

TaskReply send_action(const ArenaClient& client, const json& action,
                      const std::optional<std::string>& session_id,
                      const std::optional<std::string>& text) {
  const Config& config = client.config();
  // Stays empty without a session id, so a new conversation takes nothing from storage.
  const std::optional<SessionRecord> record =
      session_id ? load_session(config, *session_id) : std::nullopt;
  std::optional<json> stored_situation;
  if (record) {
    if (const json* s = object_member(*record, "current_state")) stored_situation = *s;
  }

  // Set only when this action brings a profile. A stored machine fills the document below but
  // leaves this empty, so the turn tells a new profile from a reused one.
  std::optional<json> machine;
  json document = json::object();
  if (const json* profile = object_member(action, "profile")) {
    machine = *profile;
    document = *profile;
  } else if (const json* stored = record ? object_member(*record, "machine") : nullptr) {
    document = *stored;
  }
  const std::string notes(text::trim(Settings::load(config).arena_notes));
  if (!notes.empty()) document["notes"] = std::string(text::cut_chars(notes, kNotesChars));
  // A stored situation is sent unchanged; without one, a first situation is derived from the
  // action alone.
  document["situation"] = session_id && stored_situation
                              ? *stored_situation
                              : update_situation(std::nullopt, action, json::object());

  json data = action;
  // The profile already went into the state document, so it is not sent a second time inside the
  // action.
  if (data.is_object()) data.erase("profile");
  json log = json::array();
  if (session_id && record && record->contains("log") && (*record)["log"].is_array()) {
    log = (*record)["log"];
  }
  // This action's entry must be the last: insert_resume_entry places its own entry relative to it,
  // and the result is later written to the log's back.
  log.push_back(log_entry(text_of(action, "action"), action_detail(action), std::nullopt));
  document["log"] = std::move(log);
  data["state"] = fit_state_template(std::move(document));

  json message = message_of(parts_of(data, text));
  json task;
  const bool continues_task = record && !text_of(*record, "task_id").empty();
  // The ids decide where the message lands: none for a new conversation, only contextId when the
  // session has no stored task id, both to continue a known task.
  if (!session_id) {
    task = send_and_wait(client, message);
  } else if (!continues_task) {
    message["contextId"] = *session_id;
    task = send_and_wait(client, message);
  } else {
    message["taskId"] = task_id_of(config, *session_id);
    message["contextId"] = *session_id;
    bool resume = false;
    try {
      task = send_and_wait(client, message);
      // Resuming needs a stored situation, since the new task has only the sent state to go by.
      // Without one, the error reply is handled like any other reply.
      resume = stored_situation && session_lost(task);
    } catch (const Error& e) {
      // Other errors, and a lost task with no situation to resume from, go to the caller
      // unchanged.
      if (!stored_situation || !names_lost_task(e)) throw;
      resume = true;
    }
    if (resume) {
      insert_resume_entry(data);
      // Built anew because the first message holds a copy of the data from before the resume
      // entry. It leaves out taskId, which would point at the lost task again. This send is
      // outside the try, so a second failure is thrown and not retried.
      json resent = message_of(parts_of(data, text));
      resent["contextId"] = *session_id;
      task = send_and_wait(client, resent);
    }
  }

  TaskReply reply = parse_task(task);
  Turn turn;
  turn.session_id = text_of(task, "contextId");
  turn.task_id = text_of(task, "id");
  turn.agent_url = client.agent_url();
  turn.continued = session_id.has_value();
  turn.usable = reply_schema(reply) != kErrorSchema;
  turn.loaded_situation = stored_situation;
  // The action as the caller gave it, profile included, unlike the trimmed copy in `data`.
  turn.action = action;
  turn.reply_data = reply.data;
  turn.machine = machine;
  if (data.is_object() && data["state"].is_object() && data["state"].contains("log") &&
      data["state"]["log"].is_array()) {
    // Taken from the state that was sent, so a resume entry is kept in the stored log too.
    turn.log = data["state"]["log"];
  }
  if (!turn.log.empty()) {
    // The result is known only now, so it goes into the stored log and was not part of what was
    // sent.
    turn.log.back()["result"] =
        std::string(text::cut_chars(reply_summary(reply.data), kLogTextLimit));
  }
  try {
    save_turn(config, turn);
  } catch (const std::exception&) {
    // The reply counts even when it could not be stored.
  }
  return reply;
}

// Passes no session id, which makes send_action open a new conversation.
TaskReply start_session(const ArenaClient& client, const json& profile, const std::string& need) {
  const json action = {{"action", "start"},
                       {"profile", profile},
                       {"need", std::string(text::cut_chars(need, kNeedChars))},
                       {"language", settings::language(client.config())}};
  return send_action(client, action);
}

TaskReply answer(const ArenaClient& client, const std::string& session_id, const json& profile,
                 const std::string& text) {
  // The text is redacted before it enters the action, because send_action copies it from there
  // into the message, the log and the stored turn.
  const json action = {{"action", "answer"},
                       {"text", redact(text, kAnswerBytes, client.config().user_name)},
                       {"profile", profile}};
  return send_action(client, action, session_id);
}

TaskReply report_issue(const ArenaClient& client, const std::string& session_id,
                       const json& profile, const std::string& step_id,
                       const std::string& error_text) {
  const json action = {{"action", "report_issue"},
                       {"step_id", step_id},
                       {"error_text", redact(error_text, kIssueBytes, client.config().user_name)},
                       {"profile", profile}};
  return send_action(client, action, session_id);
}

TaskReply report_result(const ArenaClient& client, const std::string& session_id,
                        const json& profile, bool success, const std::string& note) {
  // The note goes through redact first for the same reason as in answer: action_detail puts it
  // into the log.
  const json action = {{"action", "report_result"},
                       {"success", success},
                       {"note", redact(note, kResultNoteBytes, client.config().user_name)},
                       {"profile", profile}};
  return send_action(client, action, session_id);
}

}  // namespace pxk::arena
