// The session routes against the fake Pexara Arena: what they send, what they answer, and the
// caches they fill.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/error.hpp"
#include "core/arena/session_store.hpp"
#include "core/arena/transport.hpp"
#include "server/arena_api/service_fixture.hpp"
#include "server/arena_link/profile.hpp"

namespace pxk::server {
namespace {

using nlohmann::json;

// Calls the local routes through call() and checks the answer, the requests the fake recorded and
// what state() holds afterwards. Where a session is needed, a turn is scripted first and a message
// is then sent with the client directly, so the session exists on the far side while the local
// caches are still empty. A later GET has to find the task id by session id, fetch the task and
// fill the plan and step caches itself. rpc_calls() counts only requests whose decoded form has an
// rpc_method, so other traffic does not disturb a check for zero.
class SessionRoutes : public testing::SignedInRoutesTest {
 protected:
  size_t rpc_calls() {
    size_t n = 0;
    for (const auto& r : arena.requests()) n += r.decoded.contains("rpc_method");
    return n;
  }
};

TEST_F(SessionRoutes, GetSessionAnswersAWorkingTaskAtOnce) {
  arena.add_turns(json::array({{{"kind", "plan"}, {"polls", 3}}}));
  const json sent = arena::a2a_call(client(), "SendMessage",
                                    {{"configuration", {{"returnImmediately", true}}},
                                     {"message", testing::a2a_message("start")}});
  // The route needs a stored task id to turn a session id into a get_task call, and this raw call
  // is followed by storing it explicitly.
  arena::remember_task(config, arena.agent_url(), sent["task"]);
  const std::string sid = sent["task"]["contextId"];

  const http::Response r = call("GET", "/api/v1/arena/sessions/" + sid);
  ASSERT_EQ(r.status, 200) << r.body;
  const json answer = body_of(r);
  EXPECT_EQ(answer["state"], "working");
  EXPECT_EQ(answer["schema"], "");
  EXPECT_EQ(answer["result"], nullptr);
  EXPECT_EQ(answer["steps"], json::array());
  // A single get_task shows that the route reports the unfinished state instead of polling until
  // the plan is done.
  EXPECT_EQ(arena.requests_to("get_task").size(), 1u);
  EXPECT_EQ(arena.requests_to("get_task").at(0).json()["params"],
            json({{"id", sent["task"]["id"]}}));
}

TEST_F(SessionRoutes, GetSessionAfterARestartFillsTheCachesFromTheFinishedPlan) {
  arena.add_turns(json::array({{{"kind", "plan"}}}));
  // The plan came in through another process: the record holds its task id.
  const json task = arena::send_and_wait(client(), testing::a2a_message("start"));
  const std::string sid = task["contextId"];
  // The step list is empty before the session is fetched, which proves that the ids found later
  // come from that fetch.
  EXPECT_EQ(body_of(call("GET", "/api/v1/arena/sessions/" + sid + "/steps")),
            json({{"steps", json::array()}}));

  const json answer = body_of(call("GET", "/api/v1/arena/sessions/" + sid));
  EXPECT_EQ(answer["schema"], "pexararun.plan/v1");
  EXPECT_EQ(answer["state"], "completed");
  EXPECT_EQ(answer["session_id"], sid);
  std::vector<std::string> ids;
  const http::Response listed = call("GET", "/api/v1/arena/sessions/" + sid + "/steps");
  // Kept in a named value: before C++23, looping over body_of(listed)["steps"] directly would
  // refer into a temporary already destroyed.
  const json list = body_of(listed);
  for (const json& s : list["steps"]) {
    ids.push_back(s["id"]);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(state().plans.copy().at(sid), answer["result"]);
}

TEST_F(SessionRoutes, GetSessionWithoutAStoredTaskIdSendsNothing) {
  const http::Response r = call("GET", "/api/v1/arena/sessions/nope");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"({"error":{"message":"本机没有会话 nope 的任务号"}})");
  EXPECT_EQ(rpc_calls(), 0u);
}

TEST_F(SessionRoutes, TheProfileIsTakenAfreshForEveryRequestAndNeverWithoutALogin) {
  const json expected = arena::machine_profile(config, hardware::HardwareProfile{}, Plan{});
  for (int i = 0; i < 2; ++i) {
    const http::Response r = call("GET", "/api/v1/arena/profile");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(body_of(r), expected);
  }
  // Two requests, two probes: the profile is not served from a cache.
  EXPECT_EQ(probes, 2);

  // Counts before it throws, so the third probe is seen although it yields no profile.
  state().probe = [&](const Config&) -> hardware::HardwareProfile {
    ++probes;
    throw Error("运行硬件探测失败", "exit 1");
  };
  EXPECT_EQ(call("GET", "/api/v1/arena/profile").body,
            R"({"error":{"message":"运行硬件探测失败: exit 1"}})");
  EXPECT_EQ(probes, 3);

  write_creds("");
  // Without credentials the answer is 401 before any probe. The PUT gets 405 rather than 401, so
  // the method is checked ahead of the login.
  EXPECT_EQ(call("GET", "/api/v1/arena/profile").status, 401);
  EXPECT_EQ(call("PUT", "/api/v1/arena/profile").status, 405);
  EXPECT_EQ(probes, 3);
}

TEST_F(SessionRoutes, PexaraArenaFailuresAreMappedByTheirTexts) {
  arena.add_turns(json::array({{{"kind", "answer"}}}));
  // The session is made before the script is replaced, so the GET below has a task id and really
  // reaches the failing get_task.
  const std::string sid = arena::send_and_wait(client(), testing::a2a_message("ask"))["contextId"];
  struct Case {
    json reply;  // of the A2A endpoint
    int status;
    std::string body;
  };
  const Case cases[] = {
      {{{"status", 401}},
       401,
       R"({"error":{"code":"login_required","message":"Pexara Arena 凭据已失效，请重新登录（pxk login）"}})"},
      {{{"status", 429}, {"headers", {{"Retry-After", "120"}}}},
       429,
       R"({"error":{"message":"Pexara Arena 限流，120 秒后再试"}})"},
      {{{"rpc_error", {{"code", -32001}, {"message", "Task not found"}}}},
       502,
       R"({"error":{"message":"Pexara Arena 错误：Task not found"}})"},
      {{{"status", 503}},
       502,
       R"({"error":{"message":"Pexara Arena 返回 HTTP 503 Service Unavailable"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Both methods get the same failing reply, since the GET goes through get_task and the
    // question through send_message.
    arena.replace_script(
        {{"routes",
          {{"get_task", {{"replies", {c.reply}}}}, {"send_message", {{"replies", {c.reply}}}}}}});
    // The first pair fixes the element type as const char* and std::string; the second is
    // converted to it.
    for (const auto& [method, target] :
         {std::pair{"GET", "/api/v1/arena/sessions/" + sid}, {"POST", "/api/v1/arena/ask"}}) {
      const http::Response r = call(method, target, R"({"question":"q"})");
      EXPECT_EQ(r.status, c.status) << target;
      EXPECT_EQ(r.body, c.body) << target;
    }
  }
  // Eight failed requests, four cases by two routes, must leave nothing cached.
  EXPECT_TRUE(state().steps.copy().empty());
  EXPECT_TRUE(state().plans.copy().empty());

  // The gate trusts the held token while Pexara Arena is unreachable; the call itself fails.
  arena.stop();
  const http::Response r = call("GET", "/api/v1/arena/sessions/" + sid);
  EXPECT_EQ(r.status, 502);
  EXPECT_TRUE(body_of(r)["error"]["message"].get<std::string>().starts_with("连不上 Pexara Arena"));
}

}  // namespace
}  // namespace pxk::server
