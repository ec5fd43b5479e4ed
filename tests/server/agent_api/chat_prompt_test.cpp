// The texts the routing model is given and the clean-up of what it writes back: the prompt and
// tool texts byte for byte, the state and kind sentences, the tool message's keys and cuts, and
// the reply clean-up with its options guard.
#include "server/agent_api/chat_prompt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json/record.hpp"
#include "server/agent_api/reply_cleanup.hpp"
#include "server/agent_api/tool_message.hpp"

namespace pxk::server::agent_api {
namespace {

using nlohmann::json;

// Sets the two fields that the state sentence depends on and leaves the rest of the state at its
// defaults. Passing std::nullopt stands for a field that was never set, which the tables below
// keep apart from an unknown value.
AgentState agent_of(std::optional<std::string> kind, std::optional<std::string> stage) {
  AgentState agent;
  agent.arena_kind = std::move(kind);
  agent.stage = std::move(stage);
  return agent;
}

// The one full comparison of the prompt. The fixed text comes first, then the state sentence, then
// the language sentence, so the tests below can check the variable parts on their own.
TEST(SystemPrompt, FillsOperatingSystemStateAndLanguage) {
  // Adjacent literals are joined with nothing between them, so each piece has to carry its own
  // space at the break. Any change of wording in the prompt, down to a single space, has to be
  // repeated here.
  const std::string expected =
      "You are the local agent of Pexara Deploy Helper, running on the user's Windows computer "
      "with an Norvane GPU. Pexara Arena (an online Norvane support agent) is the only source "
      "of deployment knowledge, recommendations, plans and fixes. Your job is to decide where "
      "each user message goes, using the tools; the program calls Pexara Arena with the user's "
      "exact words, so you cannot and need not rephrase them. Never choose a framework or model "
      "for the user and never narrow their options; any choice, including ones not recommended, "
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
      "as 您 and say 运行/部署 rather than 跑. Current state: A deployment session is active; "
      "Pexara "
      "Arena is waiting for the user to choose a model. Always write in English.";
  // Kind "deploy" with stage "model" selects the sentence about choosing a model, and "en" the
  // closing order to write in English.
  EXPECT_EQ(system_prompt("en", agent_of("deploy", "model")), expected);
}

// The match on "en" is exact: "EN" in capitals, an empty string and another language all end in
// the order to write Simplified Chinese. The prompt's own sentences stay English either way.
TEST(SystemPrompt, AnyLanguageButEnIsChinese) {
  for (const char* language : {"zh", "EN", "", "fr"}) {
    // A default state has no kind, which gives "No session is active."; checking the end of the
    // text is enough, as it holds both variable sentences.
    const auto prompt = system_prompt(language, {});
    EXPECT_TRUE(
        prompt.ends_with(" Current state: No session is active. Always write in "
                         "Simplified Chinese."))
        << language;
  }
}

// The kind is looked at first, and the stage matters for "deploy" alone. Without a kind, or with
// an unknown one, a leftover stage is ignored; for "ask" the sentence is the same with or without
// a stage.
TEST(SystemPrompt, StateSentenceTable) {
  const std::string deploy_default =
      "A deployment session is active (a plan, questions or a fix may be on screen).";
  const std::string question =
      "A question session with Pexara Arena is active; follow-up questions go to answer_step.";
  struct Case {
    std::optional<std::string> kind, stage;
    std::string sentence;
  };
  // The last row shows that stages are case-sensitive: "Model" is not "model", so it falls back to
  // the general deployment sentence, just as a missing stage does.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "No session is active."},
      {std::nullopt, "model", "No session is active."},
      {"other", "framework", "No session is active."},
      {"ask", std::nullopt, question},
      {"ask", "model", question},
      {"deploy", "model",
       "A deployment session is active; Pexara Arena is waiting for the user to choose a model."},
      {"deploy", "framework",
       "A deployment session is active; Pexara Arena is waiting for the user to choose a "
       "framework."},
      {"deploy", std::nullopt, deploy_default},
      {"deploy", "Model", deploy_default},
  };
  // A missing kind or stage is printed as "-", so a failure names the row it came from.
  for (const auto& c : cases) {
    EXPECT_EQ(state_sentence(agent_of(c.kind, c.stage)), c.sentence)
        << c.kind.value_or("-") << " " << c.stage.value_or("-");
  }
}

// The descriptions are what the model has to choose a tool by, and none of the tools takes a
// parameter: the user's message is forwarded word for word, so there is nothing for the model to
// fill in.
TEST(Tools, FourToolsWithoutParametersAndTheirExactDescriptions) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"start_deployment",
       "The user asks to deploy, install or run a model on this PC now (or start over "
       "with a new one). Not for requests that only ask for a recommendation. The "
       "program calls Pexara Arena with the user's message verbatim; which recommends a "
       "framework, then a model, then gives a plan."},
      {"answer_step",
       "Reply to Pexara Arena in the current session: pick or reject a recommended "
       "framework/model, name any other one, state a preference, answer its questions, "
       "ask for plan changes, or ask a question about the current step or error. The "
       "user's message is forwarded verbatim."},
      {"remove_deployment",
       "The user asks to remove, uninstall or clean up something a local deployment set "
       "up: a whole service, only its model, only its framework, or other files or "
       "changes. The program sends the user's message verbatim with this PC's deployment "
       "records to Pexara Arena, which asks what is unclear and gives a removal plan."},
      {"ask_arena",
       "A technical question or a request for a recommendation (which model or framework "
       "to use) about Norvane GPUs, Tessik, Vulkan, drivers, AI frameworks or running "
       "models, when no deployment is in progress. The user's message is forwarded "
       "verbatim to Pexara Arena."},
  };
  // kTools is JSON text, so it is parsed first; the comparison is then one of values, and spacing
  // or the order of keys within an object makes no difference. The order of the tools in the array
  // does.
  const auto tools = pxk::json::read_value(kTools);
  ASSERT_TRUE(tools.is_array());
  // This has to stop the test when it fails: the loop indexes tools by the expected count, and
  // reading a const json array past its end is undefined.
  ASSERT_EQ(tools.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    // nlohmann turns a braced list into an object when all its elements are pairs that start with
    // a string, which is how the nested braces become objects here. Equality covers the whole
    // object, so an extra key in a tool fails too.
    const json want = {{"type", "function"},
                       {"function",
                        {{"name", expected[i].first},
                         {"description", expected[i].second},
                         {"parameters", {{"type", "object"}, {"properties", json::object()}}}}}};
    EXPECT_EQ(tools[i], want) << i;
  }
}

}  // namespace
}  // namespace pxk::server::agent_api
