// The rules by which the assistant's agent state follows its Pexara Arena session.
#include <string>
#include <utility>

#include "common/json/members.hpp"
#include "core/arena/reply_kinds.hpp"
#include "core/arena/session_store.hpp"
#include "core/context.hpp"
#include "server/conversation.hpp"

namespace pxk::server {

// A result reply ends the session whatever id it carries. Otherwise a non-empty id is adopted, and
// a missing or empty one keeps the current id.
void AgentState::apply_result(const nlohmann::json& reply) {
  const std::string schema = json::text_member(reply, "schema").value_or("");
  if (schema == arena::kResultSchema) {
    end_arena_session();
    return;
  }
  if (auto sid = json::text_member(reply, "session_id"); sid && !sid->empty()) {
    arena_sid = std::move(*sid);
  }
  // An error leaves the stage as it was, so a waiting choice can be answered again.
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

// The pending rebuild is taken out before any check, so it is tried at most once, even when
// forking throws. The id is replaced only after the forked entry has loaded, so a throw from
// either call leaves the old id and entry together.
void AgentState::apply_rebuild(const Config& config) {
  const auto pending = std::exchange(rebuild, std::nullopt);
  if (!pending || !arena_sid || !arena_entry || !arena_entry->is_object()) return;
  const std::string forked =
      arena::fork_session(config, *arena_entry, pending->first, pending->second);
  arena_entry = arena::load_session(config, forked);
  arena_sid = forked;
}

}  // namespace pxk::server
