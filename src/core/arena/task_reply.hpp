#pragma once
// One Pexara Arena reply as every caller sees it: the A2A task the service returned, read into a
// TaskReply. Reading never fails: a missing or mistyped member gives empty text or null.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace pxk::arena {

struct TaskReply {
  std::string context_id;  // the task's "contextId" (the Pexara Arena session id) when a text
  std::string task_id;     // the task's "id" when a text
  // "status" → "state" when a text, every leading "TASK_STATE_" removed and the rest lowercased
  // (TASK_STATE_INPUT_REQUIRED → input_required).
  std::string state;
  // The text parts of "status" → "message" → "parts", joined with "\n".
  std::string text;
  // The reply document: the "data" of the first part that has one (an explicit null too); null
  // when none has.
  nlohmann::json data;
};

// The task read as above.
TaskReply parse_task(const nlohmann::json& task);

// The "text" of every part whose "text" is a text, in order; parts without one are skipped.
std::vector<std::string> collect_texts(const nlohmann::json& parts);

// The kind of the reply: schema_of(reply.data) (reply_kinds.hpp). A view into the reply.
std::string_view reply_schema(const TaskReply& reply);

}  // namespace pxk::arena
