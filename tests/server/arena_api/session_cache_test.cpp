// The reply view and the per-session caches: what session_reply answers and remembers, and how
// the plan, the step lookup and the step list read it back (with the stored session record as
// the fallback after a restart).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/arena/session_store.hpp"
#include "server/arena_api/step_lookup.hpp"
#include "server/arena_link/session_reply.hpp"
#include "server/arena_link/step_views.hpp"
#include "server/http/test_request.hpp"
#include "support/config.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"

namespace pxk::arena_api {
namespace {

using nlohmann::json;

// Feeds replies to session_reply and checks both the view it returns and what it leaves in the
// step and plan caches. The plan lookup, find_step and the step list are then called directly on
// the same state, with no route table between. The plan lookup and find_step turn to the session's
// stored record when the cache has nothing for them; the step list does not. Step ids are kept
// unique within a session by putting the fix's id in front of the ids of its steps.
json step(const std::string& id, const std::string& title = "t") {
  return {{"id", id}, {"title", title}, {"run", "echo " + id}};
}

class SessionCache : public ::testing::Test {
 protected:
  SessionCache()
      : config(pxk::testing::test_config(dir.path() / "home")),
        state(std::make_shared<server::AppState>(pxk::testing::test_context(config), Plan{}, "t")) {
  }

  // Only the data and the session vary. The text given here comes back as the summary, and
  // "completed" as the state.
  json reply(const json& data, const std::string& sid = "ctx-1") {
    return arena_link::session_reply(*state, {sid, "task-1", "completed", "回复", data});
  }
  // Each entry shows the map key and the step's own id, as in "f1.s1=f1.s1:t", so a step stored
  // under a key that differs from its id is noticed. An unknown session gives an empty list.
  std::vector<std::string> cached_ids(const std::string& sid) {
    std::vector<std::string> ids;
    state->steps.with([&](auto& sessions) {
      if (!sessions.count(sid)) return;
      for (const auto& [id, s] : sessions.at(sid)) ids.push_back(id + "=" + s.id + ":" + s.title);
    });
    return ids;
  }
  // GET …/steps of the real route table (the login gate passed by a held token is not this
  // test's concern: the handler is called directly).
  json listed(const std::string& sid) {
    auto request =
        server::http::testing::make_request("GET", "/api/v1/arena/sessions/" + sid + "/steps");
    // The router normally fills in the path parameters. Since the handler is called directly, sid
    // has to be set by hand.
    request->set_params({{"sid", sid}});
    const server::http::Response r = get_steps(*state, *request);
    EXPECT_EQ(r.status, 200);
    return json::parse(r.body);
  }
  // The stored record of `sid`: one line of the session's file.
  void store(const std::string& sid, const json& current_state) {
    const auto path = arena::session_log_path(config, sid);
    std::filesystem::create_directories(path.parent_path());
    // The first line is not JSON on purpose: a reader has to get past it to the record behind it.
    // Opening the file truncates it, so each call replaces the record.
    std::ofstream(path) << "not json\n"
                        << json({{"task_id", "task-9"}, {"current_state", current_state}}).dump()
                        << "\n";
  }

  // The order of these members matters: config is built from the folder and state from config, and
  // members are initialised in the order they are declared.
  pxk::testing::TempDir dir;
  Config config;
  std::shared_ptr<server::AppState> state;
};

TEST_F(SessionCache, APlanReplyIsAnsweredAndRemembered) {
  const json data = {{"schema", "pexararun.plan/v1"},
                     {"title", "装模型"},
                     {"steps", {step("s1"), step("s2"), step("s3")}}};
  const json answer = reply(data);
  // The admin value is taken from the answer itself, because it depends on how the test is run;
  // its type is checked separately below. Comparing the dumped text also catches extra keys.
  EXPECT_EQ(answer.dump(), json({{"admin", answer["admin"]},
                                 {"fixes", json::array()},
                                 {"platform", "windows"},
                                 {"result", data},
                                 {"schema", "pexararun.plan/v1"},
                                 {"session_id", "ctx-1"},
                                 {"state", "completed"},
                                 {"steps",
                                  {PlanStep{"s1", "t", "echo s1", "", false, {}}.to_json(),
                                   PlanStep{"s2", "t", "echo s2", "", false, {}}.to_json(),
                                   PlanStep{"s3", "t", "echo s3", "", false, {}}.to_json()}},
                                 {"summary", "回复"}})
                               .dump());
  EXPECT_TRUE(answer["admin"].is_boolean());
  // The plan is cached exactly as it came, with its title and schema, not in the form the view
  // gives it.
  EXPECT_EQ(state->plans.copy().at("ctx-1"), data);
  EXPECT_EQ(cached_ids("ctx-1"), (std::vector<std::string>{"s1=s1:t", "s2=s2:t", "s3=s3:t"}));

  // A second plan replaces the plan and merges its steps over the earlier ones.
  const json second = {{"schema", "pexararun.plan/v1"}, {"steps", {step("s1", "new"), step("s4")}}};
  EXPECT_EQ(reply(second)["admin"], answer["admin"]);
  EXPECT_EQ(state->plans.copy().at("ctx-1"), second);
  // The new s1 replaces the old one and s4 is added, while s2 and s3 stay although the second plan
  // does not name them.
  EXPECT_EQ(cached_ids("ctx-1"),
            (std::vector<std::string>{"s1=s1:new", "s2=s2:t", "s3=s3:t", "s4=s4:t"}));
  EXPECT_EQ(arena_link::plan_for_session(*state, "ctx-1"), second);
}

TEST_F(SessionCache, FixStepsAreCachedAndShownUnderQualifiedIds) {
  // The second fix has no id and gets f2 from its place in the list, counted from 1. So its s1
  // becomes f2.s1 and does not clash with f1.s1.
  const json data = {{"schema", "pexararun.fix/v1"},
                     {"fixes",
                      {{{"id", "f1"}, {"label", "重装"}, {"steps", {step("s1"), step("s2")}}},
                       {{"steps", {step("s1")}}},
                       {{"id", "f3"}, {"steps", json::array()}}}}};
  const json answer = reply(data, "ctx-2");
  EXPECT_EQ(answer["steps"], json::array());
  EXPECT_EQ(answer["fixes"].dump(),
            json({{{"id", "f1"},
                   {"label", "重装"},
                   {"steps",
                    {PlanStep{"f1.s1", "t", "echo s1", "", false, {}}.to_json(),
                     PlanStep{"f1.s2", "t", "echo s2", "", false, {}}.to_json()}}},
                  {{"id", "f2"},
                   {"label", ""},
                   {"steps", {PlanStep{"f2.s1", "t", "echo s1", "", false, {}}.to_json()}}},
                  {{"id", "f3"}, {"label", ""}, {"steps", json::array()}}})
                .dump());
  EXPECT_EQ(cached_ids("ctx-2"),
            (std::vector<std::string>{"f1.s1=f1.s1:t", "f1.s2=f1.s2:t", "f2.s1=f2.s1:t"}));
  // A fix reply is not a plan, so nothing is stored that a later plan lookup could take for one.
  EXPECT_FALSE(state->plans.copy().count("ctx-2"));
}

TEST_F(SessionCache, RepliesWithoutStepsChangeNoCache) {
  struct Case {
    json data;
    std::string schema;
    json fixes;
  };
  // Values of the wrong type count as absent: schema 5 becomes "" and steps "s1" becomes an empty
  // list. A fix object without known fields is still shown, with the id f1 and no steps. The
  // result is handed back untouched in each case.
  const Case cases[] = {
      {nullptr, "", json::array()},
      {{{"schema", "pexararun.answer/v1"}, {"answer", "是"}}, "pexararun.answer/v1", json::array()},
      {{{"schema", 5}, {"steps", "s1"}, {"fixes", {{{"a", 1}}}}},
       "",
       {{{"id", "f1"}, {"label", ""}, {"steps", json::array()}}}},
      {json::array({1, 2}), "", json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.dump());
    const json answer = reply(c.data, "ctx-3");
    EXPECT_EQ(answer["schema"], c.schema);
    EXPECT_EQ(answer["result"], c.data);
    EXPECT_EQ(answer["steps"], json::array());
    EXPECT_EQ(answer["fixes"], c.fixes);
  }
  // There must be no entry at all for the session, not even an empty one.
  EXPECT_FALSE(state->steps.copy().count("ctx-3"));
  EXPECT_TRUE(state->plans.copy().empty());
  EXPECT_EQ(listed("ctx-3"), json({{"steps", json::array()}}));
}

TEST_F(SessionCache, NextStepsServeWhenThereIsNoStepsList) {
  // The next_steps list takes the place of a missing steps list. The fix_steps list is neither
  // shown nor cached.
  const json answer = reply({{"next_steps", {step("n1")}}, {"fix_steps", {step("x1")}}});
  EXPECT_EQ(answer["steps"],
            json::array({PlanStep{"n1", "t", "echo n1", "", false, {}}.to_json()}));
  EXPECT_EQ(cached_ids("ctx-1"), (std::vector<std::string>{"n1=n1:t"}));
}

TEST_F(SessionCache, TheStepListIsSortedByIdBytes) {
  reply(
      {{"steps", {step("s2"), step("s10")}}, {"fixes", {{{"id", "f1"}, {"steps", {step("s1")}}}}}});
  const json list = listed("ctx-1");
  std::vector<std::string> ids;
  for (const json& s : list["steps"]) ids.push_back(s["id"]);
  // Ids are compared as text and not as numbers, so s10 comes before s2, because "1" sorts before
  // "2".
  EXPECT_EQ(ids, (std::vector<std::string>{"f1.s1", "s10", "s2"}));
  // Fields the step did not give are filled in: expect is empty and needs_admin is false.
  EXPECT_EQ(list["steps"][0].dump(),
            R"({"expect":"","id":"f1.s1","needs_admin":false,"run":"echo s1","title":"t"})");
}

TEST_F(SessionCache, AfterARestartTheStoredRecordAnswersPlanAndStepLookups) {
  // The plan has a step whose own id is f1.s2, the same as the qualified id of s2 in fix f1. The
  // plan's step is the one to be found.
  const json plan = {{"title", "p"}, {"steps", {step("s1", "plan"), step("f1.s2", "plan's own")}}};
  const json last_fix = {{"fixes",
                          {{{"id", "f1"}, {"steps", {step("s2", "fix")}}},
                           {{"id", "f2"}, {"steps", {step("s3", "fix")}}}}}};
  store("ctx-9", {{"plan", plan}, {"last_fix", last_fix}});
  EXPECT_EQ(arena_link::plan_for_session(*state, "ctx-9"), plan);

  struct Case {
    std::string id;
    std::optional<std::string> title;  // of the step found; none: not found
  };
  // A fix's step is found by its qualified id alone: s3 without f2 in front is not found. The
  // fix's id is matched by case, and f2 without a step names nothing.
  const Case cases[] = {
      {"s1", "plan"},       {"f1.s2", "plan's own"}, {"f2.s3", "fix"},
      {"s3", std::nullopt}, {"F2.s3", std::nullopt}, {"f2", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::optional<PlanStep> found = find_step(*state, "ctx-9", c.id);
    ASSERT_EQ(found.has_value(), c.title.has_value());
    if (found) {
      // The step carries the id it was asked for, so one found in a fix comes back as f2.s3 and
      // not as the s3 in the file.
      EXPECT_EQ(found->id, c.id);
      EXPECT_EQ(found->title, *c.title);
    }
  }
  // Nothing read from disk is cached, and the step list shows only what this run has seen.
  EXPECT_TRUE(state->steps.copy().empty());
  // With nothing cached, a later lookup reads the record again and sees a newer one.
  EXPECT_TRUE(state->plans.copy().empty());
  EXPECT_EQ(listed("ctx-9"), json({{"steps", json::array()}}));

  // A cached session that lacks the step still falls back to the record; the cache wins a tie.
  reply({{"steps", {step("s1", "cached")}}}, "ctx-9");
  EXPECT_EQ(find_step(*state, "ctx-9", "s1")->title, "cached");
  // Here the session is in the cache but the step is not, so a miss on the step is enough to go on
  // to the record.
  EXPECT_EQ(find_step(*state, "ctx-9", "f2.s3")->title, "fix");
}

TEST_F(SessionCache, RecordsWithoutAnObjectPlanGiveNone) {
  // Only an object counts as a stored plan: text, a list, null, a missing key and a record state
  // that is no object all give none.
  const json states[] = {json::object(),
                         {{"plan", "text"}},
                         {{"plan", json::array()}},
                         {{"plan", nullptr}},
                         "not an object"};
  for (const json& current : states) {
    SCOPED_TRACE(current.dump());
    // The same session is reused for each case. This works because a lookup from disk leaves
    // nothing in the cache to hide the new record.
    store("ctx-5", current);
    EXPECT_EQ(arena_link::plan_for_session(*state, "ctx-5"), std::nullopt);
    EXPECT_EQ(find_step(*state, "ctx-5", "s1"), std::nullopt);
  }
  // A session without a file gives an empty result, not an error.
  EXPECT_EQ(arena_link::plan_for_session(*state, "never-seen"), std::nullopt);
  EXPECT_EQ(find_step(*state, "never-seen", "s1"), std::nullopt);
  // A cached plan is given whatever its type.
  state->plans.with([](auto& plans) { plans["ctx-5"] = "text"; });
  EXPECT_EQ(arena_link::plan_for_session(*state, "ctx-5"), json("text"));
}

}  // namespace
}  // namespace pxk::arena_api
