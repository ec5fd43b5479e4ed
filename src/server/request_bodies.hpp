#pragma once
// The records the local API reads from request bodies, each declared once for the strict reader
// (common/json/record.hpp): keys in declaration order, which is also the order of the array form;
// required keys, and defaulted ones with the default in the member's initialiser. A route reads its
// record with http::read_json_body<Record>(request) before any code of its own; json::read<Record>
// is the same reading without the body layer.
//
// Texts are kept exactly as sent (no trimming; the empty text is read). Unsigned integers name
// their width in type and value errors ("u16", "u64").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/record.hpp"
#include "core/deploy/request.hpp"

namespace pxk::server {

// POST /api/v1/cloud/chat.
struct CloudChat {
  std::string message;
  std::optional<std::string> model;  // defaulted: none
  static const json::Schema<CloudChat>& json_schema();
};

// The user's own chat-model endpoint: PUT /api/v1/settings (inside SettingsIn) and the raw body of
// POST /api/v1/settings/test.
struct LlmIn {
  std::string base_url;
  std::string model;
  std::optional<std::string> api_key;  // defaulted: none
  static const json::Schema<LlmIn>& json_schema();

  // The plain reader of a whole raw body: the record, then only JSON white space. Throws
  // json::ReadError without a field path.
  static LlmIn deserialize(std::string_view body);
};

// What PUT /api/v1/settings asks of the stored endpoint: `agent_llm` absent keeps it, null clears
// it, a record sets it.
struct LlmChange {
  enum class Action { keep, clear, set };
  Action action = Action::keep;
  LlmIn llm;  // for `set`
};

struct SettingsIn {
  std::optional<std::string> language;     // defaulted: none
  std::optional<std::string> arena_notes;  // defaulted: none
  LlmChange agent_llm;                     // defaulted: keep
  static const json::Schema<SettingsIn>& json_schema();
};

// POST /api/v1/agent/chat.
struct ChatIn {
  std::optional<std::string> session_id;  // defaulted: none
  std::string message;
  std::optional<std::string> action;  // defaulted: none
  static const json::Schema<ChatIn>& json_schema();
};

// POST /api/v1/agent/sessions/{id}/restore and /fork.
struct TurnIn {
  size_t turn = 0;
  static const json::Schema<TurnIn>& json_schema();
};

// POST /api/v1/agent/sessions/{id}/feedback.
struct FeedbackIn {
  size_t turn = 0;
  std::optional<std::string> rating;  // defaulted: none
  static const json::Schema<FeedbackIn>& json_schema();
};

// PATCH /api/v1/agent/sessions/{id}.
struct RenameIn {
  std::string title;
  static const json::Schema<RenameIn>& json_schema();
};

// POST /api/v1/login/verify.
struct Code {
  std::string code;
  static const json::Schema<Code>& json_schema();
};

// POST /api/v1/login/email.
struct Email {
  std::string email;
  static const json::Schema<Email>& json_schema();
};

// POST /api/v1/arena/ask.
struct Question {
  std::string question;
  static const json::Schema<Question>& json_schema();
};

// POST /api/v1/arena/sessions.
struct Need {
  std::string need;
  static const json::Schema<Need>& json_schema();
};

// POST /api/v1/arena/sessions/{sid}/answer.
struct Text {
  std::string text;
  static const json::Schema<Text>& json_schema();
};

// POST /api/v1/arena/sessions/{sid}/choose.
struct Choice {
  std::string stage;
  std::string choice;
  static const json::Schema<Choice>& json_schema();
};

// POST /api/v1/arena/sessions/{sid}/steps/{step_id}/run. Every key is defaulted: {} and [] are
// whole bodies. Note the defaults: confirm false, report_issue true.
struct RunReq {
  bool confirm = false;
  bool report_issue = true;
  std::optional<uint64_t> timeout_seconds;  // defaulted: none
  std::optional<std::string> source;        // defaulted: none
  // The SHA-256 (hex) of the command the user was shown and agreed to; none: not checked.
  std::optional<std::string> run_sha256;  // defaulted: none
  static const json::Schema<RunReq>& json_schema();
};

// POST /api/v1/arena/sessions/{sid}/issue.
struct IssueReq {
  std::string step_id;
  std::string error_text;
  static const json::Schema<IssueReq>& json_schema();
};

// POST /api/v1/arena/sessions/{sid}/result. An absent note is the empty text; null is refused.
struct ResultReq {
  bool success = false;
  std::string note;
  static const json::Schema<ResultReq>& json_schema();
};

}  // namespace pxk::server

