/*
 * Moves an agent state onto a fresh copy of its session record when a rebuild is pending.
 */
#include "server/agent_api/rebuild.hpp"

#include <utility>

#include "core/arena/session_store.hpp"

namespace pxk::server::agent_api {

void apply_rebuild(const Config& config, AgentState& agent) {
  const auto rebuild = std::exchange(agent.rebuild, std::nullopt);
  if (!rebuild || !agent.arena_sid || !agent.arena_entry || !agent.arena_entry->is_object()) return;
  const std::string forked =
      arena::fork_session(config, *agent.arena_entry, rebuild->first, rebuild->second);
  // Replaced only after the copy is made, since fork_session is given the old entry.
  agent.arena_entry = arena::load_session(config, forked);
  agent.arena_sid = forked;
}

}  // namespace pxk::server::agent_api
