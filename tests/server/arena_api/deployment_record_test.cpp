// The record kept with a deployment that a plan set up: the plan copied, the steps run.
#include "server/arena_api/deployment_record.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/arena/session_store.hpp"
#include "server/arena_api/service_fixture.hpp"

namespace pxk::server {
namespace {

using nlohmann::json;

// Runs deployment_record on the fixture's state and config, so a test can fill either source of
// the executed steps: the entries in memory or the session file on disk.
class DeploymentRecord : public testing::ArenaRoutesTest {
 protected:
  // The stored session record of ctx-1 (one line of its file).
  void store_record(const json& record) {
    const auto path = arena::session_log_path(config, "ctx-1");
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << record.dump() << "\n";
  }
};

TEST_F(DeploymentRecord, CopiesThePlanAndFallsBackToTheStoredSteps) {
  // The wrong types are deliberate: a footprint that is not a list becomes an empty one, and the
  // step 7 becomes a step whose fields are all null, so the number of steps stays the same.
  const json plan = {{"title", "T"},
                     {"notes", json::array({"a", "b"})},
                     {"footprint", "not a list"},
                     {"steps", json::array({{{"id", "s1"}, {"needs_admin", true}}, 7})}};
  json record = arena_api::deployment_record(state(), "ctx-1", plan);
  // The time differs on each run, so only its type is checked before it is removed for the exact
  // comparison.
  EXPECT_TRUE(record["registered_at"].is_number_unsigned());
  record.erase("registered_at");
  // Neither source has steps yet, so executed is an empty list. Missing plan fields appear as null
  // rather than being left out.
  EXPECT_EQ(record, json::parse(R"({
    "endpoint": {"base_url": null, "model": null}, "executed": [], "footprint": [],
    "os": "windows", "session_id": "ctx-1",
    "plan": {"engine": null, "method": null, "model": null, "notes": ["a", "b"],
             "quantization": null, "summary": null, "title": "T",
             "steps": [{"id": "s1", "needs_admin": true, "run": null, "title": null},
                       {"id": null, "needs_admin": null, "run": null, "title": null}]}})"));

  // After a restart: the stored state document's steps.
  store_record({{"current_state", {{"steps", json::array({{{"id", "s1"}, {"status", "done"}}})}}}});
  EXPECT_EQ(arena_api::deployment_record(state(), "ctx-1", plan)["executed"],
            json::parse(R"([{"id": "s1", "status": "done"}])"));

  // This run's entries win, in run order.
  const json footprint = json::array({{{"kind", "file"}, {"target", "x"}}});
  // The stored s1 is still on disk, but the two entries in memory replace it completely; nothing
  // is merged. The order s2, s1 shows that they are not sorted.
  state().executed.with([](auto& executed) {
    executed["ctx-1"] = {json{{"id", "s2"}}, json{{"id", "s1"}}};
  });
  record = arena_api::deployment_record(
      state(), "ctx-1", {{"footprint", footprint}, {"endpoint", {{"base_url", 8}}}});
  EXPECT_EQ(record["executed"], json::parse(R"([{"id": "s2"}, {"id": "s1"}])"));
  EXPECT_EQ(record["footprint"], footprint);
  // The endpoint's values are copied without a type check, so 8 stays 8, and the missing model is
  // filled with null. A plan without steps gives an empty list.
  EXPECT_EQ(record["endpoint"], json({{"base_url", 8}, {"model", nullptr}}));
  EXPECT_EQ(record["plan"]["steps"], json::array());
}

}  // namespace
}  // namespace pxk::server
