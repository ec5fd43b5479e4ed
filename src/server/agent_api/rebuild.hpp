#pragma once
// The pending rebuild of an agent state: the Pexara Arena side may have moved past what the
// conversation remembers (a turn stopped half-way, a restore, a fork), so the conversation goes on
// in a copy of the stored Pexara Arena session record instead of the old session.

#include "core/context.hpp"
#include "server/conversation.hpp"

namespace pxk::server::agent_api {

// Takes `rebuild` out of the state (it is absent afterwards). When one was pending and the state
// follows a session whose stored record it holds (`arena_sid` set, `arena_entry` an object), the
// record is copied under a new session id with a log entry of the rebuild's kind and text, and the
// state follows the copy: `arena_sid` the new id, `arena_entry` the copy as stored (absent when it
// could not be read back). Otherwise nothing else changes.
void apply_rebuild(const Config& config, AgentState& agent);

}  // namespace pxk::server::agent_api
