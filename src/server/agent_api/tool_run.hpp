#pragma once
// The four tools of the assistant's chat turn. Each successful run sends exactly one action to
// Pexara Arena — in a new Pexara Arena session (start_deployment, remove_deployment, ask_arena)
// or in the conversation's current one (answer_step) — waits for the reply, and brings the
// conversation's agent state up to date with it.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "server/app_state.hpp"
#include "server/conversation.hpp"

namespace pxk::server::agent_api {

// Runs `tool` for the user's `message` (trimmed and cut by the turn, without its interface-events
// prefix). `stage` is the options stage the message answers, when one waits. `agent` is the
// turn's working copy: it is changed in place, also before a send that then fails. A name other
// than the first three tools runs answer_step. Returns the SessionReply JSON of the reply (its
// plan and steps are in the service's caches by then); throws ApiError.
nlohmann::json run_tool(AppState& state, AgentState& agent, const std::string& tool,
                        const std::string& message, const std::optional<std::string>& stage);

}  // namespace pxk::server::agent_api
