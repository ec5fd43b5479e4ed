#pragma once
// The four tools of the assistant's chat turn. Each successful run sends exactly one action to
// Pexara Arena — in a new Pexara Arena session (start_deployment, remove_deployment, ask_arena)
// or in the conversation's current one (answer_step) — waits for the reply, and brings the
// conversation's agent state up to date with it.

#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "server/api_error.hpp"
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

// Status 400 with the error chain text (a pxk::Error's message and causes joined with ": ").
ApiError bad_request(const std::exception& error);

// The refusal of remove_deployment when no deployment was registered through a Pexara Arena plan.
std::string no_removable_deployments();

}  // namespace pxk::server::agent_api
