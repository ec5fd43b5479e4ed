/*
 * Flattens the nested task JSON of a reply into a plain TaskReply. parse_task reaches the message
 * parts through chained lookups that yield null in place of a missing level, then takes from those
 * parts both the joined text and the first data document, which reply_schema later classifies.
 */
#include "core/arena/task_reply.hpp"

#include "common/json/members.hpp"
#include "common/text.hpp"
#include "core/arena/reply_kinds.hpp"

namespace pxk::arena {
namespace {

using Json = nlohmann::json;

// Returns a reference into `value`, or to one shared static null, so calls can be nested without a
// check at each level; the result must not outlive `value`.
const Json& member(const Json& value, const char* key) {
  static const Json kNull;
  if (!value.is_object()) return kNull;
  const auto it = value.find(key);
  return it == value.end() ? kNull : *it;
}

std::string state_of(const Json& task) {
  std::string_view state;
  const Json& value = member(member(task, "status"), "state");
  if (value.is_string()) state = value.get_ref<const std::string&>();
  constexpr std::string_view kPrefix = "TASK_STATE_";
  while (state.starts_with(kPrefix)) state.remove_prefix(kPrefix.size());
  return text::to_lower(state);
}

}  // namespace

std::vector<std::string> collect_texts(const Json& parts) {
  std::vector<std::string> texts;
  if (!parts.is_array()) return texts;
  for (const auto& part : parts) {
    if (auto t = json::text_member(part, "text")) texts.push_back(std::move(*t));
  }
  return texts;
}

TaskReply parse_task(const Json& task) {
  const Json& parts = member(member(member(task, "status"), "message"), "parts");
  TaskReply reply;
  reply.context_id = json::text_member(task, "contextId").value_or("");
  reply.task_id = json::text_member(task, "id").value_or("");
  reply.state = state_of(task);
  reply.text = text::join(collect_texts(parts), "\n");
  if (parts.is_array()) {
    for (const auto& part : parts) {
      // The test is for presence, so an explicit null "data" also ends the search and later parts
      // are not looked at.
      if (part.is_object() && part.contains("data")) {
        reply.data = part["data"];
        break;
      }
    }
  }
  return reply;
}

std::string_view reply_schema(const TaskReply& reply) {
  return schema_of(reply.data);
}

}  // namespace pxk::arena
