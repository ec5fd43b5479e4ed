// The rules by which the assistant's agent state follows its Pexara Arena session.
#include <string>

#include "common/json/members.hpp"
#include "core/arena/reply_kinds.hpp"
#include "server/conversation.hpp"

namespace pxk::server {

void AgentState::apply_result(const nlohmann::json& reply) {
  const std::string schema = json::text_member(reply, "schema").value_or("");
  if (schema == arena::kResultSchema) {
    end_arena_session();
    return;
  }
  if (auto sid = json::text_member(reply, "session_id"); sid && !sid->empty()) {
    arena_sid = std::move(*sid);
  }
  if (schema == arena::kErrorSchema) return;
  if (schema == arena::kOptionsSchema) {
    stage = json::text_member(json::member(reply, "result"), "stage");
  } else {
    stage.reset();
  }
}

void AgentState::end_arena_session() {
  arena_sid.reset();
  arena_kind.reset();
  stage.reset();
  arena_log.clear();
  arena_entry.reset();
}

}  // namespace pxk::server
