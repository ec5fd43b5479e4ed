/*
 * Checks that any JSON document can be brought into one fixed shape. fit_state_template gets
 * incomplete, misshapen or oversized documents, and the expected values are derived from a
 * complete template written out by hand, either unchanged, with a patch merged in, or with one
 * list assigned. Entries of some lists have templates of their own, and item_template is tested as
 * the lookup for those by dotted path.
 */
#include "core/arena/state_template.hpp"

#include <gtest/gtest.h>

namespace pxk::arena {
namespace {

using nlohmann::json;

// Written out independently of the code under test, so a change to the template has to be repeated
// here. A null marks a slot that may hold a value of any kind, while an object or a list also
// fixes the kind of value expected there.
json full_template() {
  return {{"hardware",
           {{"cpu", {{"name", nullptr}, {"cores", nullptr}, {"threads", nullptr}}},
            {"gpus", json::array()},
            {"system_memory_gb", nullptr},
            {"free_memory_gb", nullptr},
            {"disk", {{"path", nullptr}, {"total_gb", nullptr}, {"free_gb", nullptr}}}}},
          {"software",
           {{"os", nullptr},
            {"kernel", nullptr},
            {"tessik", nullptr},
            {"docker", nullptr},
            {"python", nullptr},
            {"mfq_access", nullptr}}},
          {"client",
           {{"mcp_client", nullptr},
            {"version", nullptr},
            {"transport", nullptr},
            {"executor", nullptr}}},
          {"deployments", json::array()},
          {"situation",
           {{"kind", nullptr},
            {"need", nullptr},
            {"framework", nullptr},
            {"model", nullptr},
            {"quantization", nullptr},
            {"stage", nullptr},
            {"choices", nullptr},
            {"plan", nullptr},
            {"steps", json::array()},
            {"current_step", nullptr},
            {"failed_step", nullptr},
            {"error_text", nullptr},
            {"last_fix", nullptr},
            {"question", nullptr},
            {"answer", nullptr}}},
          {"notes", nullptr}};
}

// The full template with `patch` merged over it (JSON merge patch).
json fitted(const json& patch) {
  json j = full_template();
  // In a merge patch a null member deletes the key and a list replaces the old list whole. Patches
  // passed here must therefore carry just the values to set, never a null meant to stay.
  j.merge_patch(patch);
  return j;
}

// A value is replaced when its kind contradicts the template: the text "fast" for hardware gives
// way to the full object, and "none" or null for a list gives way to an empty one. A document that
// is not an object at all yields the plain template.
TEST(StateTemplate, FillsGapsReplacesOnlyContradictingKindsAndKeepsTheRest) {
  struct Case {
    std::string name;
    json document;
    json expected;
  };
  // The six keys that fitting adds to the gpu entry below, which itself brings name and gtt_gb.
  const json gpu_nulls = {{"gfx", nullptr},
                          {"pci_id", nullptr},
                          {"memory_gb", nullptr},
                          {"dedicated_memory_gb", nullptr},
                          {"unified_memory", nullptr},
                          {"driver_version", nullptr}};
  json gpu = gpu_nulls;
  // update adds to the six nulls and keeps them, so the expected entry has eight keys, including
  // gtt_gb from the input.
  gpu.update({{"name", "N1"}, {"gtt_gb", 8}});
  json with_steps = full_template();
  // A list entry that is not an object passes through unchanged and keeps its place, while the
  // object beside it has its missing title and status filled with null.
  with_steps["situation"]["steps"] = {"text step",
                                      {{"id", "s1"}, {"title", nullptr}, {"status", nullptr}}};
  const Case cases[] = {
      {"an empty object", json::object(), full_template()},
      {"a list", json::array({1, 2}), full_template()},
      {"a text", "state", full_template()},
      {"hardware a text", {{"hardware", "fast"}}, full_template()},
      {"a gpu entry",
       {{"hardware", {{"gpus", {{{"name", "N1"}, {"gtt_gb", 8}}}}}}},
       [&] {
         json j = full_template();
         // Assigned directly because the entry contains nulls that are part of the expected
         // result.
         j["hardware"]["gpus"] = {gpu};
         return j;
       }()},
      {"a deployment entry",
       {{"deployments", {{{"label", "L"}, {"footprint", {1}}, {"model", "m"}}}}},
       [&] {
         json j = full_template();
         // The entry's own three values stay, the list in footprint included, and the other three
         // keys are filled with null. Key order plays no part in the comparison.
         j["deployments"] = {{{"label", "L"},
                              {"footprint", {1}},
                              {"model", "m"},
                              {"framework", nullptr},
                              {"endpoint", nullptr},
                              {"status", nullptr}}};
         return j;
       }()},
      {"deployments a text", {{"deployments", "none"}}, full_template()},
      {"null steps", {{"situation", {{"steps", nullptr}}}}, full_template()},
      {"a text among the steps",
       {{"situation", {{"steps", {"text step", {{"id", "s1"}}}}}}},
       with_steps},
      {"keys beyond the template",
       {{"situation",
         {{"removal", {{"deployments", {"q"}}}}, {"purpose", "remove"}, {"stage", "model"}}},
        {"client", {{"local_engines", {"a"}}}},
        {"log", {{{"action", "start"}}}},
        {"notes", "记住"}},
       fitted({{"situation",
                {{"removal", {{"deployments", {"q"}}}}, {"purpose", "remove"}, {"stage", "model"}}},
               {"client", {{"local_engines", {"a"}}}},
               {"log", {{{"action", "start"}}}},
               {"notes", "记住"}})},
      {"values where the template has null stay",
       {{"software", {{"os", {{"name", "Win"}}}, {"docker", json::array()}}}},
       fitted({{"software", {{"os", {{"name", "Win"}}}, {"docker", json::array()}}}})},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(fit_state_template(k.document), k.expected);
  }
}

// The lookup needs the full path from the root: "gpus" alone finds nothing although
// "hardware.gpus" does. The steps inside a plan are not covered by the template for the
// situation's steps.
TEST(StateTemplate, ItemTemplatesExistForThreeListsOnly) {
  EXPECT_EQ(item_template("situation.steps"),
            json({{"id", nullptr}, {"title", nullptr}, {"status", nullptr}}));
  EXPECT_TRUE(item_template("deployments"));
  EXPECT_TRUE(item_template("hardware.gpus"));
  EXPECT_FALSE(item_template("gpus"));
  EXPECT_FALSE(item_template("situation.plan.steps"));
}

}  // namespace
}  // namespace pxk::arena
