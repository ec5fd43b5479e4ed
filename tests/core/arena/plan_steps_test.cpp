/*
 * Checks how loosely shaped JSON from a reply is turned into plan steps and fixes. read_plan_step
 * converts one item and its position, steps_of picks a list from a document and numbers its items,
 * and fixes_of does the same for fixes, each with steps of its own. Wrong types lead to defaults
 * or empty lists, never to an exception in these cases.
 */
#include "core/arena/plan_steps.hpp"

#include <gtest/gtest.h>

namespace pxk::arena {
namespace {

using nlohmann::json;

TEST(PlanSteps, EveryItemBecomesAStepWithDefaultsForWhatIsMissingOrMistyped) {
  struct Case {
    std::string name;
    json item;
    json step;  // the step's JSON form
  };
  // The id is s1 because the loop below passes position 1 for each item that brings no id.
  const json defaults = {
      {"id", "s1"}, {"title", ""}, {"run", ""}, {"expect", ""}, {"needs_admin", false}};
  const auto with = [&defaults](const json& patch) {
    json j = defaults;
    j.update(patch);
    return j;
  };
  // A list in run is joined with line feeds and its non-text items are dropped, so a, 1, b gives
  // "a\nb". The command key is used when run is a number, but an empty text or empty list in run
  // still counts as present and blocks it. An empty risk object is kept, while a risk of another
  // type is dropped.
  const Case cases[] = {
      {"a title only", {{"title", "看看"}}, with({{"title", "看看"}})},
      {"every field",
       {{"id", "a"},
        {"title", "t"},
        {"run", "r"},
        {"expect", "e"},
        {"needs_admin", true},
        {"risk", {{"level", "high"}}}},
       {{"id", "a"},
        {"title", "t"},
        {"run", "r"},
        {"expect", "e"},
        {"needs_admin", true},
        {"risk", {{"level", "high"}}}}},
      {"run as a list", {{"run", {"a", 1, "b"}}, {"command", "c"}}, with({{"run", "a\nb"}})},
      {"an empty run list", {{"run", json::array()}, {"command", "c"}}, defaults},
      {"an empty run text", {{"run", ""}, {"command", "c"}}, defaults},
      {"run a number", {{"run", 3}, {"command", "c"}}, with({{"run", "c"}})},
      {"needs_admin as text", {{"needs_admin", "true"}}, defaults},
      {"risk as text", {{"risk", "high"}}, defaults},
      {"an empty risk", {{"risk", json::object()}}, with({{"risk", json::object()}})},
      {"not an object", "echo", defaults},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(read_plan_step(k.item, 1).to_json(), k.step);
  }
}

TEST(PlanSteps, TheFirstListWinsAndPositionsNumberTheIds) {
  const json one = json::array({{{"title", "x"}}});
  struct Case {
    std::string name;
    json value;
    std::vector<std::string> ids;
  };
  // An empty steps list still wins over next_steps, whereas null, a text or an object is passed
  // over. Numbering goes by position and does not look for clashes: a second item without an id
  // becomes s2 even though the third already has that id.
  const Case cases[] = {
      {"steps null, next_steps", {{"steps", nullptr}, {"next_steps", one}}, {"s1"}},
      {"steps before next_steps", {{"steps", json::array()}, {"next_steps", one}}, {}},
      {"fix_steps last",
       {{"steps", "x"}, {"next_steps", json::object()}, {"fix_steps", one}},
       {"s1"}},
      {"ids by position",
       {{"steps", {{{"id", "a"}}, json::object(), {{"id", "s2"}}}}},
       {"a", "s2", "s2"}},
      {"not an object", json::array({one}), {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<std::string> ids;
    for (const auto& s : steps_of(k.value)) ids.push_back(s.id);
    EXPECT_EQ(ids, k.ids);
  }
}

TEST(PlanSteps, FixesAreNumberedAndCarryTheirOwnSteps) {
  const std::vector<PlanFix> fixes =
      fixes_of({{"fixes", {{{"steps", {{{"title", "a"}}, {{"title", "b"}}}}}, {{"label", "L"}}}}});
  ASSERT_EQ(fixes.size(), 2u);
  EXPECT_EQ(fixes[0].id, "f1");
  ASSERT_EQ(fixes[0].steps.size(), 2u);
  // Step numbers start again inside each fix, so the second step here is s2.
  EXPECT_EQ(fixes[0].steps[1].id, "s2");
  EXPECT_EQ(fixes[1].id, "f2");
  EXPECT_EQ(fixes[1].label, "L");
  EXPECT_TRUE(fixes[1].steps.empty());
  // The inner braces form a JSON object, not a list, so there is nothing to number.
  EXPECT_TRUE(fixes_of({{"fixes", {{"id", "x"}}}}).empty());
  EXPECT_TRUE(fixes_of("fixes").empty());
}

}  // namespace
}  // namespace pxk::arena
