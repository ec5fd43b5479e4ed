#pragma once
// Actions: everything the user does in a Pexara Arena session is one JSON object whose "action"
// names the kind (start, ask, remove, choose, answer, report_issue, report_result), with the
// kind's members and the machine profile under "profile". send_action turns one action into one
// A2A message and one stored turn: it attaches the state document (the machine, the user's notes,
// the situation and the session log with a new entry, fitted to the template), opens a new
// session or continues the stored task, waits for the reply, resumes once in a new task of the
// same session when the service lost the task, and stores the outcome.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/arena/client.hpp"
#include "core/arena/task_reply.hpp"

namespace pxk::arena {

// The texts the wrappers pass through on their way out: how many characters of a need, and the
// byte bounds of the redacted texts.
inline constexpr size_t kNeedChars = 2000;
inline constexpr size_t kNotesChars = 4000;
inline constexpr size_t kAnswerBytes = 4000;
inline constexpr size_t kQuestionBytes = 4000;
inline constexpr size_t kIssueBytes = 4096;
inline constexpr size_t kResultNoteBytes = 1000;

// Sends `action` (any JSON object) and returns the reply. Without a session id the message opens
// a new service session (the reply's context id is the session id from then on); with one whose
// record holds a task id it continues that task ("contextId" and "taskId"), else it names the
// session only ("contextId"). `text`, when given, goes into a text part before the data part.
// A lost task (the send's own message naming a task not found or that does not exist, or a reply
// whose data "error" is "session_not_found") is resent once without "taskId", with a "resume"
// entry before the action's own in the log, but only when the session has a stored situation.
// The turn is stored under the reply's context id; a failure to store is not reported. Throws the
// errors of send_and_wait (after a resume, those of the resend) and "本机没有会话 {id} 的任务号"
// when the record lost its task id meanwhile.
TaskReply send_action(const ArenaClient& client, const nlohmann::json& action,
                      const std::optional<std::string>& session_id = std::nullopt,
                      const std::optional<std::string>& text = std::nullopt);

// {"action": "start", "need": its first kNeedChars characters, "language", "profile"} in a new
// session.
TaskReply start_session(const ArenaClient& client, const nlohmann::json& profile,
                        const std::string& need);

// {"action": "answer", "text": redacted to kAnswerBytes, "profile"} in `session_id`.
TaskReply answer(const ArenaClient& client, const std::string& session_id,
                 const nlohmann::json& profile, const std::string& text);

// {"action": "report_issue", "step_id", "error_text": redacted to kIssueBytes, "profile"}.
TaskReply report_issue(const ArenaClient& client, const std::string& session_id,
                       const nlohmann::json& profile, const std::string& step_id,
                       const std::string& error_text);

// {"action": "report_result", "success", "note": redacted to kResultNoteBytes, "profile"}.
TaskReply report_result(const ArenaClient& client, const std::string& session_id,
                        const nlohmann::json& profile, bool success, const std::string& note);

// The detail of an action's log entry: "success={true|false} {note}" trimmed for report_result,
// "{step_id} {error_text}" trimmed for report_issue, "{stage}: {choice}" for choose, else the
// first non-empty text among "need", "question", "text" and "error_text" (or ""). A member that
// is absent or not text counts as "". Never fails.
std::string action_detail(const nlohmann::json& action);

}  // namespace pxk::arena
