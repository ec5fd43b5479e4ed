// The turn's routing rules that need no model: the history cut, the interface-events prefix, what
// a routing answer of any shape chose, the keyword rule and the session-kind overrides; and the
// rebuild that moves a conversation onto a copy of its Pexara Arena session record.
#include "server/agent_api/turn_routing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/arena/session_store.hpp"
#include "support/config.hpp"
#include "support/scoped_env.hpp"

namespace pxk::server::agent_api {
namespace {

using nlohmann::json;

// The content is the message's number as text, so a comparison shows exactly which messages
// survived a cut.
json msg(const std::string& role, int n) {
  return {{"role", role}, {"content", std::to_string(n)}};
}

AgentState kind_stage(std::optional<std::string> kind, std::optional<std::string> stage = {}) {
  AgentState agent;
  agent.arena_kind = std::move(kind);
  agent.stage = std::move(stage);
  return agent;
}

// The cut edits the vector in place and first acts at 25 messages; the 24 built here come back
// equal.
TEST(TurnRouting, HistoryCutAtTwentyFiveMessages) {
  std::vector<json> short_history;
  for (int i = 0; i < 24; ++i) short_history.push_back(msg(i % 2 ? "assistant" : "user", i));
  auto kept = short_history;
  cut_history(kept);
  EXPECT_EQ(kept, short_history);

  // 25: the oldest goes; then the leading assistant and tool messages up to the next user one.
  std::vector<json> history = {msg("user", 0), msg("assistant", 1), msg("tool", 2),
                               msg("assistant", 3), msg("user", 4)};
  for (int i = 5; i < 25; ++i) history.push_back(msg(i % 2 ? "assistant" : "user", i));
  cut_history(history);
  // Of the 25 messages, number 0 goes first, then 1, 2 and 3 because none of them is a user
  // message. That leaves 4 to 24, which is 21. The ASSERT ends the test before front() and back()
  // could read an empty vector.
  ASSERT_EQ(history.size(), 21u);
  EXPECT_EQ(history.front(), msg("user", 4));
  EXPECT_EQ(history.back(), msg("user", 24));

  // A role that is not a text is not a user message; a history without one runs empty.
  std::vector<json> no_user(30, json{{"role", 1}});
  cut_history(no_user);
  EXPECT_TRUE(no_user.empty());
}

// take_user_text joins the agent's notes with "; " on a bracketed line above the message and then
// empties them, so each event reaches one message only. Without notes the text comes back
// unchanged.
TEST(TurnRouting, InterfaceEventsGoInFrontOfTheMessageOnce) {
  AgentState agent;
  EXPECT_EQ(take_user_text(agent, "部署 qwen"), "部署 qwen");
  agent.notes = {"step s1 succeeded", "the user reported the result to Pexara Arena: it works"};
  EXPECT_EQ(take_user_text(agent, "下一步？"),
            "[interface events: step s1 succeeded; the user reported the result to Pexara Arena: "
            "it works]\n下一步？");
  EXPECT_TRUE(agent.notes.empty());
}

// read_routing_answer keeps two results apart. With a tool call it fills tool and kept and leaves
// reply empty; without one, tool and kept stay unset and reply holds the trimmed text.
TEST(TurnRouting, RoutingAnswersOfEveryShape) {
  const json first = {{"id", "c1"},
                      {"type", "function"},
                      {"function", {{"name", "ask_arena"}, {"arguments", "{}"}}}};
  const json second = {{"id", "c2"}, {"type", "function"}, {"function", {{"name", "answer_step"}}}};

  // Only the first of the two calls counts. The kept message drops c2 as well, and the text that
  // came with the calls stays in its content instead of becoming the reply.
  const auto two = read_routing_answer({{"content", "让我问问"}, {"tool_calls", {first, second}}});
  EXPECT_EQ(two.tool, "ask_arena");
  EXPECT_EQ(
      two.kept,
      (json{{"role", "assistant"}, {"content", "让我问问"}, {"tool_calls", json::array({first})}}));
  EXPECT_EQ(two.reply, "");
  EXPECT_EQ(tool_call_id(two.kept), "c1");

  const auto odd = read_routing_answer(
      {{"content", nullptr}, {"tool_calls", {{{"id", 5}, {"function", {{"name", 7}}}}}}});
  // An empty name differs from no tool: the answer did hold a call, only without a usable name.
  // known_tool later in this file maps "" to answer_step.
  EXPECT_EQ(odd.tool, "");
  EXPECT_EQ(odd.kept->at("content"), "");
  // The id 5 is not a text, so the lookup gives the same call_local that it gives for no kept
  // message at all.
  EXPECT_EQ(tool_call_id(odd.kept), "call_local");
  EXPECT_EQ(read_routing_answer({{"tool_calls", {"not a call"}}}).tool, "");

  struct Case {
    json answer;
    std::string reply;
  };
  // An empty tool_calls list, or one that is not a list, counts as no call. Trimming takes the
  // outer blanks and the last newline but leaves the inner line breaks, and content that is not a
  // text gives an empty reply.
  const std::vector<Case> text_only = {
      {{{"content", "  你好！\n- 一\n- 二\n"}}, "你好！\n- 一\n- 二"},
      {{{"content", "hi"}, {"tool_calls", json::array()}}, "hi"},
      {{{"content", "hi"}, {"tool_calls", "x"}}, "hi"},
      {{{"content", 3}}, ""},
      {"a text answer", ""},
  };
  for (const auto& c : text_only) {
    const auto routed = read_routing_answer(c.answer);
    EXPECT_EQ(routed.tool, std::nullopt) << c.answer.dump();
    EXPECT_EQ(routed.kept, std::nullopt) << c.answer.dump();
    EXPECT_EQ(routed.reply, c.reply) << c.answer.dump();
  }
  EXPECT_EQ(tool_call_id(std::nullopt), "call_local");
}

TEST(TurnRouting, KeywordRuleWithoutAModel) {
  AgentState in_session;
  in_session.arena_sid = "ctx-1";
  struct Case {
    std::string message, tool;
  };
  // The order of the checks shows in the first row: 卸载 is a removal word, yet the question mark
  // wins. A full-width ？ counts even at the front, while an ASCII ? in the middle of a text does
  // not. Removal words match in any letter case, and a message with neither sign starts a
  // deployment.
  const std::vector<Case> cases = {
      {"怎么卸载 qwen？", "ask_arena"},
      {"how do I remove it?", "ask_arena"},
      {"？删除", "ask_arena"},
      {"删除 qwen", "remove_deployment"},
      {"Please UNINSTALL llama.cpp", "remove_deployment"},
      {"清理一下", "remove_deployment"},
      {"部署 qwen", "start_deployment"},
      {"is this a question? no", "start_deployment"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fallback_tool(c.message, {}), c.tool) << c.message;
    // An open session overrides the keywords: even a removal request or a question is taken as an
    // answer to the current step.
    EXPECT_EQ(fallback_tool(c.message, in_session), "answer_step") << c.message;
  }
}

TEST(TurnRouting, UnknownNamesAndKindOverrides) {
  for (const char* name : {"start_deployment", "answer_step", "remove_deployment", "ask_arena"}) {
    EXPECT_EQ(known_tool(name), name);
  }
  // Names match exactly, including case, and any of these others falls back to answer_step instead
  // of failing.
  for (const char* name : {"", "Ask_Arena", "frobnicate"})
    EXPECT_EQ(known_tool(name), "answer_step");

  struct Case {
    std::optional<std::string> kind;
    std::string tool, final_tool;
  };
  // Without a kind there is no step to answer, so answer_step becomes ask_arena. A deploy session
  // turns each of the other three tools into answer_step. An ask session does that only for
  // ask_arena and lets start and remove through. The unknown kind "other" leaves answer_step
  // alone, unlike a missing kind.
  const std::vector<Case> cases = {
      {std::nullopt, "answer_step", "ask_arena"},
      {std::nullopt, "start_deployment", "start_deployment"},
      {std::nullopt, "remove_deployment", "remove_deployment"},
      {"deploy", "start_deployment", "answer_step"},
      {"deploy", "ask_arena", "answer_step"},
      {"deploy", "remove_deployment", "answer_step"},
      {"ask", "ask_arena", "answer_step"},
      {"ask", "start_deployment", "start_deployment"},
      {"ask", "remove_deployment", "remove_deployment"},
      {"other", "answer_step", "answer_step"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kind_override(c.tool, kind_stage(c.kind)), c.final_tool)
        << c.kind.value_or("-") << " " << c.tool;
  }
}

// Three things must hold together for a stage: the tool is answer_step, the session has a kind,
// and the agent has a stage. The last three checks each take one of them away.
TEST(TurnRouting, StageOnlyForAnAnswerInASessionOfAKnownKind) {
  EXPECT_EQ(tool_stage("answer_step", kind_stage("deploy", "model")), "model");
  EXPECT_EQ(tool_stage("answer_step", kind_stage("ask", "framework")), "framework");
  EXPECT_EQ(tool_stage("answer_step", kind_stage(std::nullopt, "model")), std::nullopt);
  EXPECT_EQ(tool_stage("answer_step", kind_stage("deploy")), std::nullopt);
  EXPECT_EQ(tool_stage("start_deployment", kind_stage("deploy", "model")), std::nullopt);
}

TEST(TurnRouting, LocalToolCallMessage) {
  // The message has the same shape as the kept one from read_routing_answer, so later code can
  // treat a locally chosen tool like one the model chose. The arguments are JSON as text, "{}",
  // not an object.
  EXPECT_EQ(local_tool_call("call_local", "answer_step"),
            (json{{"role", "assistant"},
                  {"content", ""},
                  {"tool_calls",
                   {{{"id", "call_local"},
                     {"type", "function"},
                     {"function", {{"name", "answer_step"}, {"arguments", "{}"}}}}}}}));
}

class Rebuild : public ::testing::Test {
 protected:
  pxk::testing::TempDir dir;
  // config is built from dir, so it must stay declared after it; members are initialised in
  // declaration order.
  Config config = pxk::testing::test_config(dir.path() / "home");
};

// apply_rebuild takes the record from the agent's arena_entry, as nothing was stored for ctx-1
// here. It saves a copy under a new session id and points the agent at that copy.
TEST_F(Rebuild, ForksTheStoredRecordAndFollowsTheCopy) {
  const json record = {{"task_id", "task-1"}, {"current_state", {{"purpose", "deploy"}}}};
  AgentState agent;
  agent.arena_sid = "ctx-1";
  agent.arena_entry = record;
  agent.rebuild = std::pair<std::string, std::string>("stopped", "回到停止前");
  agent.apply_rebuild(config);

  EXPECT_EQ(agent.rebuild, std::nullopt);
  ASSERT_TRUE(agent.arena_sid);
  EXPECT_NE(*agent.arena_sid, "ctx-1");
  const auto stored = arena::load_session(config, *agent.arena_sid);
  ASSERT_TRUE(stored);
  EXPECT_EQ(agent.arena_entry, stored);
  // The copy must not carry on the old task, so task_id is emptied while current_state is taken
  // over whole.
  EXPECT_EQ((*stored)["task_id"], "");
  EXPECT_EQ((*stored)["current_state"], record["current_state"]);
  // The pair in rebuild becomes the last log entry: its first text is the action, its second the
  // detail, and the result names the new session.
  const auto& entry = (*stored)["log"].back();
  EXPECT_EQ(entry["action"], "stopped");
  EXPECT_EQ(entry["detail"], "回到停止前");
  EXPECT_EQ(entry["result"], "另开新对话 " + *agent.arena_sid);
}

TEST_F(Rebuild, WithoutASessionOrItsRecordOnlyTheMarkGoes) {
  struct Case {
    std::optional<std::string> sid;
    std::optional<json> entry;
  };
  // A copy needs both a session id and a record that is an object. Each row breaks one of these,
  // and the mark is still cleared, so the rebuild is not tried again on the next call.
  const std::vector<Case> cases = {
      {std::nullopt, json{{"task_id", "t"}}},
      {"ctx-1", std::nullopt},
      {"ctx-1", json::array({1})},
  };
  for (const auto& c : cases) {
    AgentState agent;
    agent.arena_sid = c.sid;
    agent.arena_entry = c.entry;
    agent.rebuild = std::pair<std::string, std::string>("rollback", "r");
    AgentState expected = agent;
    expected.rebuild.reset();
    agent.apply_rebuild(config);
    EXPECT_EQ(agent, expected);
  }
  // Here both are present but there is no mark, so nothing may change.
  AgentState plain;
  plain.arena_sid = "ctx-1";
  plain.arena_entry = json{{"task_id", "t"}};
  const AgentState before = plain;
  plain.apply_rebuild(config);
  EXPECT_EQ(plain, before);
  // All calls above share this config, so a single stray write by any of them would have created
  // the folder.
  EXPECT_FALSE(std::filesystem::exists(config.data_home.path / "arena-sessions"));
}

}  // namespace
}  // namespace pxk::server::agent_api
