// Register and removed: the deployment record, the entry in state.json, the readiness check on the
// injected clock, and what a removal plan takes off the list.
#include "server/arena_api/register_routes.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/arena/session_store.hpp"
#include "core/state.hpp"
#include "fakes/chat_model.hpp"
#include "server/arena_api/step_run_fixture.hpp"
#include "server/arena_link/session_reply.hpp"

namespace pxk::server {
namespace {

using nlohmann::json;

// Registers the plan of session ctx-1 as a local deployment and takes deployments off the list
// again after a removal. The plan reaches the route through the cache, filled by cache_plan, or
// through the stored record written by store_record. The fake chat model plays the deployed
// server, and the results are read back from state.json. Where a session follows ctx-1, the notes
// it receives are checked as well.
class RegisterRoutes : public testing::ArenaRoutesTest {
 protected:
  RegisterRoutes() { sign_in(); }
  // The plan goes through session_reply, so the caches are filled the way a real reply fills them.
  // It is taken by value because the schema is added to it.
  void cache_plan(json plan) {
    plan["schema"] = "pexararun.plan/v1";
    arena_link::session_reply(state(), arena::TaskReply{"ctx-1", "task-1", "completed", "", plan});
  }
  // The stored session record of ctx-1 (one line of its file).
  void store_record(const json& record) {
    const auto path = arena::session_log_path(config, "ctx-1");
    std::filesystem::create_directories(path.parent_path());
    // Opening the file truncates it, so a later call replaces the record instead of adding a line.
    std::ofstream(path) << record.dump() << "\n";
  }
  http::Response post(const std::string& what) {
    return call("POST", "/api/v1/arena/sessions/ctx-1/" + what, "{}");
  }
  static json body_of(const http::Response& r) { return json::parse(r.body); }
  std::vector<Deployment> deployments() { return State::load(config).deployments; }

  fakes::ChatModel model;
};

TEST_F(RegisterRoutes, AnAnsweringServerIsRecordedOnceAndRunning) {
  cache_plan({{"engine", "llamacpp"},
              {"model", "qwen"},
              {"endpoint", {{"base_url", model.base_url()}, {"model", "q"}, {"api_key", "k-1"}}},
              {"steps", json::array({{{"id", "s1"}, {"title", "t"}, {"run", "echo"}}})}});
  testing::follow_session(state());
  // Two results for the same step, a success and then a failure; the record is expected to keep
  // both in this order.
  state().executed.with([](auto& executed) {
    executed["ctx-1"] = {json{{"id", "s1"}, {"ok", true}}, json{{"id", "s1"}, {"ok", false}}};
  });
  // Registering the same address twice must leave one entry in the list, while each round probes
  // the server again and adds its own note.
  for (int i = 0; i < 2; ++i) {
    const http::Response r = post("register");
    ASSERT_EQ(r.status, 200) << r.body;
    const json answer = body_of(r);
    EXPECT_EQ(answer["running"], true);
    EXPECT_EQ(answer["deployment"]["base_url"], model.base_url());
    EXPECT_EQ(answer["deployment"]["source"], "arena");
  }
  const auto list = deployments();
  ASSERT_EQ(list.size(), 1u);
  const json record = *list.at(0).record;
  EXPECT_EQ(record["session_id"], "ctx-1");
  EXPECT_EQ(record["executed"], json::parse(R"([{"id":"s1","ok":true},{"id":"s1","ok":false}])"));
  // A step that does not say whether it needs admin rights is recorded with null, not with false.
  EXPECT_EQ(record["plan"]["steps"],
            json::parse(R"([{"id":"s1","needs_admin":null,"run":"echo","title":"t"}])"));
  const auto calls = model.calls_to("/v1/models");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls.at(0).header("Authorization"), "Bearer k-1");
  // The server answered the first probe in both rounds, so there was no waiting: two calls and no
  // sleep.
  EXPECT_TRUE(clock.sleeps().empty());
  const std::string note = "all plan steps done; service registered at " + model.base_url() +
                           " (model " + list.at(0).served_model + "), responding: true";
  // One identical note for each of the two rounds.
  EXPECT_EQ(testing::follower(state()).state.notes, std::vector<std::string>(2, note));
}

TEST_F(RegisterRoutes, AServerThatNeverAnswersIsRecordedAsNotRunningAfterTheWindow) {
  fakes::Reply refused;
  // A server that refuses with 401 is reachable, but it counts as not answering.
  refused.status = 401;
  model.set_reply("/v1/models", refused);
  cache_plan({{"endpoint", {{"base_url", model.base_url()}, {"api_key", ""}}}});
  const http::Response r = post("register");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(body_of(r)["running"], false);
  const auto calls = model.calls_to("/v1/models");
  // Ten probes with a 500 ms sleep after each, the last included, make a window of 5 seconds. It
  // passes on the injected clock, so the test does not wait.
  ASSERT_EQ(calls.size(), 10u);
  // An empty api_key means no Authorization header, not an empty Bearer.
  EXPECT_FALSE(calls.at(0).has_header("Authorization"));
  EXPECT_EQ(clock.sleeps(), std::vector<Clock::Duration>(10, std::chrono::milliseconds(500)));
  // The deployment is recorded even though it never answered; only running is false.
  EXPECT_EQ(deployments().size(), 1u);
}

TEST_F(RegisterRoutes, RefusalsLeaveTheListAlone) {
  // This has to come before cache_plan, because once a plan is cached the session no longer counts
  // as having none.
  EXPECT_EQ(post("register").body, R"({"error":{"message":"会话 ctx-1 还没有方案"}})");
  // A stored plan that is not an object counts as no plan.
  store_record({{"current_state", {{"plan", "not an object"}}}});
  EXPECT_EQ(post("register").status, 404);

  // The address is not a loopback one. It is refused before the probe and before state.json is
  // created, as the two checks at the end show.
  cache_plan({{"endpoint", {{"base_url", "http://192.0.2.7:8080/v1"}}}});
  const http::Response r = post("register");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"error":{"message":"方案里的地址不是本机地址：http://192.0.2.7:8080/v1"}})");
  EXPECT_FALSE(std::filesystem::exists(config.data_home.path / "state.json"));
  EXPECT_TRUE(model.calls().empty());
}

TEST_F(RegisterRoutes, RemovedTakesOffWhatARemovalPlanRemoved) {
  Deployment ours;
  ours.framework = "arena-8080";
  ours.base_url = "http://127.0.0.1:8080/v1";
  ours.port = 8080;
  ours.source = "arena";
  ours.record = json::object();
  // A copy that differs in name, address and port, so that a removal which matched on the source
  // alone would take both.
  Deployment other = ours;
  other.framework = "arena-8081";
  other.base_url = "http://127.0.0.1:8081/v1";
  other.port = 8081;
  State::save(config, State{{ours, other}});
  testing::follow_session(state());
  // The whole list as text, so that the refused calls below are shown to change no field at all.
  const std::string before = State::load(config).to_pretty();

  // Not a removal conversation: nothing changes.
  for (const json& current : {json(nullptr), json{{"purpose", "deploy"}}}) {
    // The null case stores nothing: it stands for a session without a record, the other for a
    // record with a different purpose.
    if (!current.is_null()) store_record({{"current_state", current}});
    const http::Response r = post("removed");
    EXPECT_EQ(r.body, R"({"error":{"message":"会话 ctx-1 不是移除对话"}})");
    EXPECT_EQ(State::load(config).to_pretty(), before);
  }

  // Without a removes list nothing is taken off.
  store_record({{"current_state", {{"purpose", "remove"}, {"plan", {{"removes", "x"}}}}}});
  EXPECT_EQ(body_of(post("removed")), json({{"removed_from_list", json::array()}}));
  EXPECT_EQ(deployments().size(), 2u);

  // The item's service is matched with the deployment's framework name, so arena-8080 goes and
  // arena-8081 stays.
  store_record({{"current_state",
                 {{"purpose", "remove"},
                  {"plan", {{"removes", json::array({{{"service", "arena-8080"},
                                                      {"kind", "service"},
                                                      {"target", "llama-server"}}})}}}}}});
  EXPECT_EQ(body_of(post("removed")), json({{"removed_from_list", {"arena-8080"}}}));
  // Two notes for the two accepted calls; the refused ones before them left none.
  EXPECT_EQ(testing::follower(state()).state.notes,
            (std::vector<std::string>{
                "all removal steps done; removed from the local services list: none (the services "
                "stay, without the removed items)",
                "all removal steps done; removed from the local services list: arena-8080"}));
  const auto left = deployments();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.at(0).framework, "arena-8081");
}

}  // namespace
}  // namespace pxk::server
