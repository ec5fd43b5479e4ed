// How the agent state follows its Pexara Arena session reply by reply.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "server/conversation.hpp"

namespace pxk::server {
namespace {

using nlohmann::json;

// Every field that the tests below follow gets a value, so a field that is wrongly cleared or kept
// shows up in a comparison.
AgentState in_session() {
  AgentState s;
  s.messages = {json{{"role", "user"}, {"content", "部署"}}};
  s.arena_sid = "ctx-1";
  s.arena_kind = "deploy";
  s.stage = "model";
  s.notes = {"step s1 succeeded"};
  s.arena_log = {ArenaTurn{"start_deployment", std::nullopt, "部署"}};
  s.arena_entry = json{{"task_id", "t-1"}};
  return s;
}

TEST(AgentStateApplyResult, SessionIdAndStageFollowTheReplyOneAfterAnother) {
  struct Step {
    json reply;
    std::optional<std::string> sid;
    std::optional<std::string> stage;
  };
  // The rows run on one state, so each expectation depends on the rows before it. A non-empty text
  // session_id is taken over, even from an error reply; "", 7, null or a missing one keeps the old
  // id. The stage is replaced by result.stage, or cleared when that is not a text, but an error
  // reply leaves it alone. The rows with "x" and "y" set a stage again so that the clearing in the
  // next row can be seen.
  const Step steps[] = {
      {{{"schema", "pexararun.options/v1"},
        {"session_id", "ctx-2"},
        {"result", {{"stage", "framework"}}}},
       "ctx-2",
       "framework"},
      {{{"schema", "pexararun.error/v1"}, {"session_id", "ctx-3"}}, "ctx-3", "framework"},
      {{{"schema", "pexararun.plan/v1"}, {"session_id", ""}}, "ctx-3", std::nullopt},
      {{{"schema", "pexararun.options/v1"}, {"result", {{"stage", "model"}}}}, "ctx-3", "model"},
      {{{"schema", "pexararun.options/v1"}, {"session_id", 7}, {"result", {{"stage", 5}}}},
       "ctx-3",
       std::nullopt},
      {{{"schema", "pexararun.options/v1"}, {"result", {{"stage", "x"}}}}, "ctx-3", "x"},
      {{{"schema", "pexararun.options/v1"}, {"result", "framework"}}, "ctx-3", std::nullopt},
      {{{"schema", "pexararun.options/v1"}, {"result", {{"stage", "y"}}}}, "ctx-3", "y"},
      {{{"session_id", "ctx-4"}}, "ctx-4", std::nullopt},  // no schema
      {{{"schema", "pexararun.error/v1"}}, "ctx-4", std::nullopt},
      {json::array({1, 2}), "ctx-4", std::nullopt},
      {{{"schema", 3}, {"session_id", nullptr}}, "ctx-4", std::nullopt},
  };
  AgentState s = in_session();
  const AgentState before = s;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.reply.dump());
    s.apply_result(step.reply);
    EXPECT_EQ(s.arena_sid, step.sid);
    EXPECT_EQ(s.stage, step.stage);
    EXPECT_EQ(s.arena_kind, "deploy");
    EXPECT_EQ(s.arena_log, before.arena_log);
    EXPECT_EQ(s.arena_entry, before.arena_entry);
  }
}

// Everything except messages and notes returns to its default. The reply's own ctx-9 is not taken
// over either, so the next turn starts without a session.
TEST(AgentStateApplyResult, AResultReplyEndsTheSessionAndKeepsTheConversation) {
  AgentState s = in_session();
  s.apply_result({{"schema", "pexararun.result/v1"}, {"session_id", "ctx-9"}});
  AgentState expected;
  expected.messages = in_session().messages;
  expected.notes = in_session().notes;
  EXPECT_EQ(s, expected);
}

}  // namespace
}  // namespace pxk::server
