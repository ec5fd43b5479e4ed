/*
 * Decides which tool a chat message leads to and shapes the messages that record the choice. The
 * name comes from the model's answer through read_routing_answer, or from fallback_tool;
 * known_tool and kind_override map a name to a name, and tool_stage and local_tool_call take the
 * resulting tool. Only take_user_text and cut_history change their arguments.
 */
#include "server/agent_api/turn_routing.hpp"

#include "common/json/members.hpp"
#include "common/text.hpp"

namespace pxk::server::agent_api {

namespace {

// Matched as substrings of the lowercased message, so the English words must be lowercase here;
// "Deleted" matches through "delete".
constexpr std::string_view kRemovalWords[] = {"移除", "删除",   "删掉",      "卸载",
                                              "清理", "remove", "uninstall", "delete"};

std::string text_or_empty(const nlohmann::json& value, std::string_view key) {
  return json::text_member(value, key).value_or("");
}

}  // namespace

std::string take_user_text(AgentState& agent, std::string_view message) {
  if (agent.notes.empty()) return std::string(message);
  std::string text = "[interface events: ";
  text.append(text::join(agent.notes, "; ")).append("]\n").append(message);
  // Cleared once they are in the text, so the next message does not report the same events again.
  agent.notes.clear();
  return text;
}

void cut_history(std::vector<nlohmann::json>& messages) {
  if (messages.size() < kHistoryCut) return;
  // With 30 messages the first 6 go and 24 stay; with exactly 25, one goes.
  messages.erase(messages.begin(), messages.end() - (kHistoryCut - 1));
  auto first_user = messages.begin();
  // The cut can fall inside a tool exchange, and chat APIs of the OpenAI style refuse a tool
  // result whose call is gone. Starting at a user message avoids that; if none is left, the
  // history becomes empty.
  while (first_user != messages.end() && json::text_member(*first_user, "role") != "user") {
    ++first_user;
  }
  messages.erase(messages.begin(), first_user);
}

Routed read_routing_answer(const nlohmann::json& answer) {
  const auto& calls = json::member(answer, "tool_calls");
  if (!calls.is_array() || calls.empty()) {
    return {std::nullopt, std::nullopt, std::string(text::trim(text_or_empty(answer, "content")))};
  }
  const auto& first = calls.front();
  // Only the first call is kept, since such APIs expect a tool result for each call listed in the
  // message.
  nlohmann::json kept = {{"role", "assistant"},
                         {"content", text_or_empty(answer, "content")},
                         {"tool_calls", nlohmann::json::array({first})}};
  return {text_or_empty(json::member(first, "function"), "name"), std::move(kept), ""};
}

std::string fallback_tool(std::string_view message, const AgentState& agent) {
  if (agent.arena_sid) return "answer_step";
  if (message.ends_with("?") || message.find("？") != std::string_view::npos) return "ask_arena";
  const std::string lower = text::to_lower(message);
  for (std::string_view word : kRemovalWords) {
    if (lower.find(word) != std::string::npos) return "remove_deployment";
  }
  return "start_deployment";
}

std::string known_tool(const std::string& name) {
  if (name == "start_deployment" || name == "answer_step" || name == "remove_deployment" ||
      name == "ask_arena") {
    return name;
  }
  return "answer_step";
}

std::string kind_override(const std::string& tool, const AgentState& agent) {
  if (!agent.arena_kind && tool == "answer_step") return "ask_arena";
  // A deployment session wins over any chosen tool. In a question session only ask_arena is
  // redirected, so start_deployment and remove_deployment can still leave it.
  if (agent.arena_kind == "deploy") return "answer_step";
  if (agent.arena_kind == "ask" && tool == "ask_arena") return "answer_step";
  return tool;
}

std::optional<std::string> tool_stage(const std::string& tool, const AgentState& agent) {
  if (tool == "answer_step" && agent.arena_kind && agent.stage) return agent.stage;
  return std::nullopt;
}

std::string tool_call_id(const std::optional<nlohmann::json>& kept) {
  if (!kept) return "call_local";
  const auto& calls = json::member(*kept, "tool_calls");
  if (!calls.is_array() || calls.empty()) return "call_local";
  return json::text_member(calls.front(), "id").value_or("call_local");
}

// `arguments` is the text "{}" and not an object, because the chat format carries arguments as a
// JSON string.
nlohmann::json local_tool_call(const std::string& id, const std::string& tool) {
  return {{"role", "assistant"},
          {"content", ""},
          {"tool_calls",
           nlohmann::json::array({{{"id", id},
                                   {"type", "function"},
                                   {"function", {{"name", tool}, {"arguments", "{}"}}}}})}};
}

}  // namespace pxk::server::agent_api
