/*
 * Produces the two texts that steer the routing model: a fixed JSON tool list and a system prompt
 * made from a template. system_prompt fills the template's slots from left to right, taking the
 * middle one from state_sentence, which turns the agent state into a sentence. Nothing is cached
 * between calls, so a changed agent state shows as soon as the prompt is built again.
 */
#include "server/agent_api/chat_prompt.hpp"

namespace pxk::server::agent_api {

namespace {

// The three "{}" slots, in order: the operating-system word, the state sentence, the language.
constexpr std::string_view kSystemPrompt =
    "You are the local agent of Pexara Deploy Helper, running on the user's {} computer with "
    "an Norvane GPU. Pexara Arena (an online Norvane support agent) is the only source of "
    "deployment knowledge, recommendations, plans and fixes. Your job is to decide where each "
    "user message goes, using the tools; the program calls Pexara Arena with the user's exact "
    "words, so you cannot and need not rephrase them. Never choose a framework or model for "
    "the user and never narrow their options; any choice, including ones not recommended, "
    "goes to Pexara Arena. Rules: if a deployment session is active and the message responds "
    "to it (a choice, a preference, a question, a change request, an error), call "
    "answer_step. If no session is active and the user asks to deploy or run a model, or to "
    "change the model or framework of a local service, call start_deployment; to remove or "
    "uninstall a local service or part of it (only the model, only the framework, files), "
    "call remove_deployment; for an Norvane/AI technical question or a request to recommend a "
    "model or framework, call ask_arena (a recommendation is an answer, not a deployment). "
    "Only answer directly for greetings, thanks, or explaining what is already on screen; "
    "keep it short. Commands run only when the user clicks confirm in the interface; you "
    "cannot run anything. After a tool returns, you present its result to the user: your "
    "words come first and the result (plan, options, answer, sources) is shown right below "
    "them in the same message. Write one or two short sentences in your own voice that say "
    "what Pexara Arena found or proposes and what the user can do next (for a plan: confirm "
    "to run it; for options: pick one). Follow the result's kind exactly: options are "
    "choices, not a plan. Plain sentences only: no headings, no lists or bullet points, no "
    "bold, no empty items. Do not mention cards, do not repeat the details, numbers or "
    "warnings shown below, and do not add facts of your own. Use a professional, business "
    "tone: concise and courteous, no slang, no exclamation marks; in Chinese address the user "
    "as 您 and say 运行/部署 rather than 跑. Current state: {} Always write in {}.";

}  // namespace

// The turn parses this text with json::read_value, so an edit must leave it valid JSON. The names
// are shared with other code: chat_turn passes the routed name on towards run_tool, and an option
// picked on a card selects "answer_step" by that literal. The model sees these descriptions
// together with the rules in kSystemPrompt, so a change to when a tool applies belongs in both
// places.
const std::string_view kTools = R"([
  {
    "type": "function",
    "function": {
      "name": "start_deployment",
      "description": "The user asks to deploy, install or run a model on this PC now (or start over with a new one). Not for requests that only ask for a recommendation. The program calls Pexara Arena with the user's message verbatim; which recommends a framework, then a model, then gives a plan.",
      "parameters": {
        "type": "object",
        "properties": {}
      }
    }
  },
  {
    "type": "function",
    "function": {
      "name": "answer_step",
      "description": "Reply to Pexara Arena in the current session: pick or reject a recommended framework/model, name any other one, state a preference, answer its questions, ask for plan changes, or ask a question about the current step or error. The user's message is forwarded verbatim.",
      "parameters": {
        "type": "object",
        "properties": {}
      }
    }
  },
  {
    "type": "function",
    "function": {
      "name": "remove_deployment",
      "description": "The user asks to remove, uninstall or clean up something a local deployment set up: a whole service, only its model, only its framework, or other files or changes. The program sends the user's message verbatim with this PC's deployment records to Pexara Arena, which asks what is unclear and gives a removal plan.",
      "parameters": {
        "type": "object",
        "properties": {}
      }
    }
  },
  {
    "type": "function",
    "function": {
      "name": "ask_arena",
      "description": "A technical question or a request for a recommendation (which model or framework to use) about Norvane GPUs, Tessik, Vulkan, drivers, AI frameworks or running models, when no deployment is in progress. The user's message is forwarded verbatim to Pexara Arena.",
      "parameters": {
        "type": "object",
        "properties": {}
      }
    }
  }
])";

std::string_view state_sentence(const AgentState& agent) {
  // The template's rules tie answer_step to a deployment session; this sentence extends it to
  // follow-ups in a question session. The stage plays no part here.
  if (agent.arena_kind == "ask") {
    return "A question session with Pexara Arena is active; follow-up questions go to "
           "answer_step.";
  }
  // An unset or unknown kind also counts as no session, so the stage tests below apply to
  // deployments alone.
  if (agent.arena_kind != "deploy") return "No session is active.";
  if (agent.stage == "model") {
    return "A deployment session is active; Pexara Arena is waiting for the user to choose a "
           "model.";
  }
  if (agent.stage == "framework") {
    return "A deployment session is active; Pexara Arena is waiting for the user to choose a "
           "framework.";
  }
  // Every other stage ends here, an unset one included, so a new stage gets this general sentence
  // until it has its own branch.
  return "A deployment session is active (a plan, questions or a fix may be on screen).";
}

std::string system_prompt(std::string_view language, const AgentState& agent) {
  // Slots are matched by position alone, so this order must follow the template's. The views point
  // at string literals and stay valid throughout.
  const std::string_view slots[] = {"Windows", state_sentence(agent),
                                    language == "en" ? "English" : "Simplified Chinese"};
  std::string text;
  std::string_view rest = kSystemPrompt;
  for (std::string_view slot : slots) {
    // The template needs a "{}" for each slot. With none left, `at` would be npos and at + 2 would
    // wrap to 1, repeating almost the whole remainder in the prompt.
    const size_t at = rest.find("{}");
    text.append(rest.substr(0, at));
    // The slot goes straight to the output and only `rest` is searched, so braces inside a slot's
    // text would not be taken for a placeholder.
    text.append(slot);
    rest.remove_prefix(at + 2);
  }
  // What follows the last slot, here just the closing full stop.
  text.append(rest);
  return text;
}

}  // namespace pxk::server::agent_api
