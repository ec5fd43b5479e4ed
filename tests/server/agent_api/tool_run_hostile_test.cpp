// The tool run against Pexara Arena answers and a state.json of every wrong shape: each tool gives
// a card the page can draw or a clear refusal, and the agent state takes from a reply only what
// the reply really says.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/agent_api/tool_run.hpp"
#include "server/arena_api/service_fixture.hpp"

namespace pxk::server::agent_api {
namespace {

using nlohmann::json;

// Adds to the signed-in service fixture a way to queue answers that range from badly filled cards
// to JSON-RPC results that hold no task at all.
class ToolRunHostile : public testing::SignedInRoutesTest {
 protected:
  // Queues one answer of the fake: a turn of its script, or with "rpc_result" the JSON-RPC
  // `result` exactly.
  void queue(const json& answer) {
    // Setting the whole body by hand lets a result such as 5, or a task that is a string, reach
    // the tool exactly as written.
    if (answer.contains("rpc_result")) {
      arena.answer_next(
          "send_message",
          {{"body", {{"jsonrpc", "2.0"}, {"id", 1}, {"result", answer["rpc_result"]}}}});
    } else {
      arena.add_turns(json::array({answer}));
    }
  }
};

TEST_F(ToolRunHostile, RepliesOfAnyShapeGiveACardAndNeverAnEmptySession) {
  const char* answers[] = {
      R"({"data": "x"})",
      R"({"data": 5})",
      R"({"data": []})",
      R"({"data": null})",
      R"({"data": {"schema": 5, "session_id": 7}})",
      R"({"data": {"schema": "pexararun.options/v1", "result": "x"}})",
      R"({"data": {"schema": "pexararun.options/v1", "result": {"stage": 5}}})",
      R"({"data": {"schema": "pexararun.options/v1", "result": {"stage": "s", "options": "x"}}})",
      R"({"data": {"schema": "pexararun.options/v1", "result": {"stage": "s", "options": [1, {}, {"id": 5}]}}})",
      R"({"kind": "options", "data": {"stage": ["framework"], "options": 5}})",
      R"({"kind": "plan", "data": {"steps": "x", "fixes": 5}})",
      R"({"kind": "plan", "data": {"steps": [1, {"id": 5}, {"id": "a", "run": 7, "title": []}]}})",
      R"({"kind": "fix", "data": {"fixes": [1, {"id": 5, "steps": "y"}]}})",
      R"({"kind": "result", "data": {"result": 5}})",
      R"({"kind": "error", "data": {"error": 5}})",
      R"({"rpc_result": {"task": {"id": "t", "contextId": "c", "status": {"message": {"parts": "x"}}}}})",
      R"({"kind": "answer", "parts": [{"data": 5}, {"text": 5}]})",
      R"({"rpc_result": 5})",
      R"({"rpc_result": {"task": "x"}})",
      R"({"rpc_result": {"task": {"id": "t", "contextId": 5, "status": {"state": "TASK_STATE_COMPLETED"}}}})",
      R"({"rpc_result": {"task": {"id": 5, "contextId": "", "status": 5}}})",
  };
  // Every answer is tried with each of these three tools, and one answer is queued before each
  // run. Removal is left out because it needs registered deployments before it sends anything.
  for (const char* tool : {"start_deployment", "ask_arena", "answer_step"}) {
    for (const char* text : answers) {
      SCOPED_TRACE(std::string(tool) + " " + text);
      const json answer = json::parse(text);
      queue(answer);
      // The state starts inside a session, which answer_step requires, and its old values make it
      // visible when a reply changes or wrongly clears them.
      AgentState agent;
      agent.arena_sid = "ctx-old";
      agent.arena_kind = "deploy";
      agent.stage = "model";
      const json reply = run_tool(state(), agent, tool, "好", agent.stage);

      // These checks come first because the conversions to std::string below throw on a value that
      // is not text.
      ASSERT_TRUE(reply.is_object());
      ASSERT_TRUE(reply["schema"].is_string());
      ASSERT_TRUE(reply["session_id"].is_string());
      const std::string schema = reply["schema"];
      const std::string sid = reply["session_id"];
      if (schema == "pexararun.result/v1") {
        // A result card ends the session, so the id is dropped, and the checks below, which
        // concern a running session, do not apply.
        EXPECT_EQ(agent.arena_sid, std::nullopt);
        continue;
      }
      // A reply without a usable id gives an empty session_id in the card. The state must then
      // keep "ctx-old", since storing "" would leave the next answer with no session to continue.
      EXPECT_EQ(agent.arena_sid, sid.empty() ? "ctx-old" : sid);
      if (schema == "pexararun.error/v1") {
        // An error card says nothing about the stage, so the earlier one stays; the other cards
        // clear it.
        EXPECT_EQ(agent.stage, "model");
      } else {
        EXPECT_EQ(agent.stage, std::nullopt);  // no options stage that is text
      }
    }
  }
}

TEST_F(ToolRunHostile, AStateFileOfTheWrongShapeRefusesTheRemovalAndSendsNothing) {
  // The first four texts fail while being read, and the message names the place where the wrong
  // value ends: in {"deployments": 5} the 5 is the 17th character. "[]" is readable but holds no
  // deployment, so it gets the ordinary refusal instead.
  const std::pair<const char*, std::string> cases[] = {
      {"5", "invalid type: integer `5`, expected struct State at line 1 column 1"},
      {"null", "invalid type: null, expected struct State at line 1 column 4"},
      {R"({"deployments": 5})",
       "invalid type: integer `5`, expected a sequence at line 1 column 17"},
      {R"({"deployments": [5]})",
       "invalid type: integer `5`, expected struct Deployment at line 1 column 18"},
      {"[]", no_removable_deployments()},
  };
  // The output stream below creates the file but not its folder.
  std::filesystem::create_directories(config.data_home.path);
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // tool reads it.
    std::ofstream(config.data_home.path / "state.json", std::ios::trunc) << text;
    AgentState agent;
    try {
      run_tool(state(), agent, "remove_deployment", "移除", std::nullopt);
      // Reached only when nothing was thrown; an exception of another type than ApiError would
      // fail the test as well.
      ADD_FAILURE() << "the removal ran";
    } catch (const ApiError& e) {
      EXPECT_EQ(e.status(), 400);
      EXPECT_EQ(e.message(), message);
    }
    // A refusal must leave the state at its defaults, with no session, kind or log entry begun.
    EXPECT_EQ(agent, AgentState{});
  }
  // Checked once after the loop, because both counts add up over all the cases.
  EXPECT_TRUE(arena.requests_to("send_message").empty());
  EXPECT_EQ(probes, 0);
}

}  // namespace
}  // namespace pxk::server::agent_api
