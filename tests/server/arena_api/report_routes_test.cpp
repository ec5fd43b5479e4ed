// The issue and result reports against the fake Pexara Arena: what is sent, what is cached, and
// what a result clears.
#include "server/arena_api/report_routes.hpp"

#include <gtest/gtest.h>

#include "server/arena_api/step_run_fixture.hpp"

namespace pxk::server {
namespace {

using nlohmann::json;

// Reports a failed step or a final result for session ctx-1 and checks both sides of the exchange.
// The fake is given the turn it should answer with, post() sends the report, and sent_data shows
// what went out. An issue adds the steps of the offered fixes to the session's cached steps. A
// result empties the session's step and plan caches and ends the following, unless the send itself
// failed.
class ReportRoutes : public testing::StepRunTest {
 protected:
  http::Response post(const std::string& what, const json& body) {
    return call("POST", "/api/v1/arena/sessions/ctx-1/" + what, body.dump());
  }
  // True only while both caches hold the session; one of them alone is not enough.
  bool cached() {
    return state().steps.copy().contains("ctx-1") && state().plans.copy().contains("ctx-1");
  }
};

TEST_F(ReportRoutes, AnIssueCachesTheFixStepsBesideThePlansSteps) {
  cache_plan(json::array({step("s1", "检查", "exit 1")}));
  // The fix reuses the id s1, which the plan already has. Without the fix's id in front, its step
  // would overwrite the plan's.
  const json fix_steps = json::array({step("s1", "一", "echo 1"), step("s2", "二", "echo 2")});
  arena.add_turns(json::array(
      {{{"action", "report_issue"},
        {"kind", "fix"},
        {"data", {{"fixes", json::array({{{"id", "f1"}, {"label", "修"}, {"steps", fix_steps}}})}}}}}));
  const http::Response r = post("issue", {{"step_id", "s1"}, {"error_text", "exit=Some(1)\n"}});
  ASSERT_EQ(r.status, 200) << r.body;
  const json answer = body_of(r);
  EXPECT_EQ(answer["schema"], "pexararun.fix/v1");
  std::vector<std::string> offered;
  for (const json& s : answer["fixes"].at(0)["steps"]) offered.push_back(s["id"]);
  EXPECT_EQ(offered, (std::vector<std::string>{"f1.s1", "f1.s2"}));
  std::vector<std::string> ids;
  // The copy is held in a variable because at() returns a reference into it, which the loop needs
  // to stay alive.
  const auto steps = state().steps.copy();
  for (const auto& [id, s] : steps.at("ctx-1")) ids.push_back(id);
  // The ids come in sorted order, so those starting with f1 stand before the plan's own s1.
  EXPECT_EQ(ids, (std::vector<std::string>{"f1.s1", "f1.s2", "s1"}));

  const json sent = arena.sent_data().at(0);
  EXPECT_EQ(sent["action"], "report_issue");
  EXPECT_EQ(sent["step_id"], "s1");
  // Text with nothing to redact goes out unchanged, its final newline included.
  EXPECT_EQ(sent["error_text"], "exit=Some(1)\n");
  // The session id travels as the message's contextId, which ties the report to its conversation.
  EXPECT_EQ(arena.requests_to("send_message").at(0).json()["params"]["message"]["contextId"],
            "ctx-1");
}

TEST_F(ReportRoutes, AResultClearsTheSessionsCaches) {
  // The caches are refilled in each round, because both outcomes must clear them.
  for (const bool success : {true, false}) {
    SCOPED_TRACE(success);
    cache_plan(json::array({step("s1", "检查", "echo hi")}));
    testing::follow_session(state());
    arena.add_turns(json::array({{{"action", "report_result"}, {"kind", "result"}}}));
    const http::Response r = post("result", {{"success", success}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body_of(r)["schema"], "pexararun.result/v1");
    EXPECT_FALSE(state().steps.copy().contains("ctx-1"));
    EXPECT_FALSE(state().plans.copy().contains("ctx-1"));
    // The fake keeps what both rounds sent, so the latest entry is the one for this round.
    const json sent = arena.sent_data().back();
    EXPECT_EQ(sent["action"], "report_result");
    EXPECT_EQ(sent["success"], success);
    // The request has no note, and it goes out as an empty string instead of being left out.
    EXPECT_EQ(sent["note"], "");
    // A cleared session lists no steps; it is not an error to ask for them.
    EXPECT_EQ(body_of(call("GET", "/api/v1/arena/sessions/ctx-1/steps")),
              json({{"steps", json::array()}}));
    const Session closed = testing::follower(state());
    // The session stops following ctx-1 but keeps a note that tells how the attempt ended.
    EXPECT_EQ(closed.state.arena_sid, std::nullopt);
    EXPECT_EQ(closed.state.notes,
              std::vector<std::string>{std::string("the user reported the result to Pexara Arena: ") +
                                       (success ? "it works" : "it does not work")});
  }
}

TEST_F(ReportRoutes, TheIssuesErrorTextAndTheResultsNoteGoOutRedacted) {
  // The text holds the user's home folders, a token, a key and an address.
  config.user_name = "tester";
  probed_state();
  const std::string text =
      "读取 /home/tester/models/a.gguf 失败\nC:\\Users\\tester\\x HF_TOKEN=hf_abcdefgh "
      "sk-0123456789abcdef 192.168.1.20\n";
  // Only the user name is cut from the two paths, so the rest still shows which file failed. The
  // assignment goes as a whole, with HF_TOKEN itself, and the line breaks stay.
  const std::string redacted =
      "读取 /home/<user>/models/a.gguf 失败\nC:\\Users\\<user>\\x <redacted> <redacted> <ip>\n";
  // One text runs through both routes; field names the place where each of them sends it.
  const struct {
    const char* route;
    const char* kind;
    json body;
    const char* field;
  } cases[] = {
      {"issue", "fix", {{"step_id", "s1"}, {"error_text", text}}, "error_text"},
      {"result", "result", {{"success", false}, {"note", text}}, "note"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    // The action is put together from the route, for example "report_" and "issue".
    arena.add_turns(
        json::array({{{"action", std::string("report_") + c.route}, {"kind", c.kind}}}));
    const http::Response r = post(c.route, c.body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(arena.sent_data().back()[c.field], redacted);
  }
}

TEST_F(ReportRoutes, AnErrorReplyClearsTooAndAFailedSendChangesNothing) {
  cache_plan(json::array({step("s1", "检查", "echo hi")}));
  // The service answers, but with an error. The route still gives 200, and the answered report
  // clears the cached plan.
  arena.add_turns(json::array({{{"action", "report_result"}, {"kind", "error"}}}));
  const http::Response error_reply = post("result", {{"success", true}});
  EXPECT_EQ(error_reply.status, 200) << error_reply.body;
  EXPECT_EQ(body_of(error_reply)["schema"], "pexararun.error/v1");
  EXPECT_FALSE(state().plans.copy().contains("ctx-1"));

  // Filled again, because the reply above emptied the caches and the failures below must be seen
  // to leave them alone.
  cache_plan(json::array({step("s1", "检查", "echo hi")}));
  testing::follow_session(state());
  // "always" makes the fake refuse every send, so both routes in the loop meet the limit. The 120
  // of Retry-After reappears in the message.
  arena.replace_script(
      {{"routes",
        {{"send_message", {{"always", {{"status", 429}, {"headers", {{"Retry-After", "120"}}}}}}}}}});
  for (const std::string what : {"result", "issue"}) {
    const http::Response r =
        post(what, {{"success", false}, {"step_id", "s1"}, {"error_text", "x"}});
    EXPECT_EQ(r.status, 429) << what;
    EXPECT_EQ(error_of(r), "Pexara Arena 限流，120 秒后再试");
    EXPECT_TRUE(cached());
    // The session goes on following ctx-1 and gets no note, so the report can be sent again.
    EXPECT_EQ(testing::follower(state()).state.arena_sid, "ctx-1");
    EXPECT_TRUE(testing::follower(state()).state.notes.empty());
  }
}

}  // namespace
}  // namespace pxk::server
