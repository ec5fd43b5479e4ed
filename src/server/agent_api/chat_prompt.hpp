#pragma once
// What the chat turn tells the routing model: the system prompt, rebuilt for every model call from
// the conversation's agent state, and the fixed list of the four tools. Neither is ever stored in
// the conversation.

#include <string>
#include <string_view>

#include "server/conversation.hpp"

namespace pxk::server::agent_api {

// The tool list in the chat-completions function-tool form: four tools without parameters (the
// program forwards the user's own message), in the order start_deployment, answer_step,
// remove_deployment, ask_arena. A JSON array text; the turn parses it once and sends the value with
// both of its model calls.
extern const std::string_view kTools;

// One sentence on the Pexara Arena session the conversation follows, from `arena_kind` and
// `stage` alone.
std::string_view state_sentence(const AgentState& agent);

// The system message text for `language` ("en" writes English, anything else Simplified
// Chinese) and the agent state.
std::string system_prompt(std::string_view language, const AgentState& agent);

}  // namespace pxk::server::agent_api
