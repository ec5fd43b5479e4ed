#pragma once
// The routing rules of a chat turn that need no model and no network: the user text with its
// interface events, the cut of the history, what the routing model's answer chose, the keyword
// rule that routes a message when no model could be asked, and the overrides by the kind of the
// Pexara Arena session the conversation follows.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/conversation.hpp"

namespace pxk::server::agent_api {

// A history that reaches this many messages is cut back before the model is asked.
inline constexpr size_t kHistoryCut = 25;

// The message as the model reads it: with pending notes, "[interface events: <notes joined by
// "; ">]", a line feed, then the message; the notes are consumed. The message alone without notes.
std::string take_user_text(AgentState& agent, std::string_view message);

// A history of kHistoryCut or more messages keeps its newest kHistoryCut - 1, then loses leading
// messages until a user message (role the string "user") comes first. A shorter one is kept.
void cut_history(std::vector<nlohmann::json>& messages);

// What a routing answer (the model's message, of any shape) chose.
struct Routed {
  // The first tool call's function name ("" when not a text); none when the answer has no tool
  // call.
  std::optional<std::string> tool;
  // For a tool call: the assistant message the history keeps, {role, content (the answer's text or
  // ""), tool_calls [the first tool call as it came]}.
  std::optional<nlohmann::json> kept;
  // Without a tool call: the answer's text, trimmed ("" when not a text).
  std::string reply;
};
Routed read_routing_answer(const nlohmann::json& answer);

// The tool for a message that no model routed: the current session's answer_step, a question
// ("?" last, or "？" anywhere) for ask_arena, a removal word for remove_deployment, else
// start_deployment.
std::string fallback_tool(std::string_view message, const AgentState& agent);

// The name itself when it is one of the four tools, answer_step for any other.
std::string known_tool(const std::string& name);

// The tool after the overrides of the session's kind: no session turns answer_step into ask_arena,
// a deployment session answers whatever was chosen, a question session answers a further
// question.
std::string kind_override(const std::string& tool, const AgentState& agent);

// The stage the tool answers: the waiting `stage` for answer_step in a session of a known kind.
std::optional<std::string> tool_stage(const std::string& tool, const AgentState& agent);

// The id of the kept assistant message's first tool call when it is a text, else "call_local".
std::string tool_call_id(const std::optional<nlohmann::json>& kept);

// The assistant message of a tool the program chose itself: no text and one tool call of `tool`
// without arguments.
nlohmann::json local_tool_call(const std::string& id, const std::string& tool);

}  // namespace pxk::server::agent_api
