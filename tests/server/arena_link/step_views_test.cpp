/*
 * Checks the JSON views of plan steps and host checks, and the prefixing of the ids of fix steps.
 */
#include "server/arena_link/step_views.hpp"

#include <gtest/gtest.h>

namespace pxk::arena_link {
namespace {

using nlohmann::json;

TEST(StepViews, HostReachabilityKeepsTheOrderOfTheHosts) {
  EXPECT_EQ(reachability_json({{"huggingface.co", false}, {"hf-mirror.com", true}}).dump(),
            R"([{"host":"huggingface.co","ok":false},{"host":"hf-mirror.com","ok":true}])");
  // No hosts still gives an array, not null.
  EXPECT_EQ(reachability_json({}), json::array());
}

TEST(StepViews, AStepBriefCopiesFourMembersUnchanged) {
  EXPECT_EQ(plan_step_brief({{"id", 3}, {"run", "echo"}, {"title", "t"}, {"expect", "x"}}).dump(),
            R"({"id":3,"needs_admin":null,"run":"echo","title":"t"})");
  // A value that is not an object has no members to copy, so all four are null.
  EXPECT_EQ(plan_step_brief("s1").dump(),
            R"({"id":null,"needs_admin":null,"run":null,"title":null})");
}

TEST(StepViews, QualifiedFixStepsKeepEveryOtherField) {
  const std::vector<PlanStep> steps = qualify_fix_steps(
      "f1", {PlanStep{"s2", "t", "r", "e", true, json{{"level", "high"}}}, PlanStep{}});
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(
      steps[0].to_json().dump(),
      R"({"expect":"e","id":"f1.s2","needs_admin":true,"risk":{"level":"high"},"run":"r","title":"t"})");
  // The id is the fix id, a dot and the step id, so an empty step id leaves the bare prefix.
  EXPECT_EQ(steps[1].id, "f1.");
}

}  // namespace
}  // namespace pxk::arena_link
