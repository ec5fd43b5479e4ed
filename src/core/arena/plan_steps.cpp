/*
 * Turns loosely shaped JSON into step and fix records. steps_of and fixes_of pick a list out of an
 * object and pass it to collect_steps and collect_fixes, which read one record per item. A fix
 * finds its own steps by going back through steps_of, the same lookup a whole reply gets. Nothing
 * is stored between calls.
 */
#include "core/arena/plan_steps.hpp"

#include <string>

#include "common/json/members.hpp"
#include "common/text.hpp"
#include "core/records.hpp"

namespace pxk::arena {
namespace {

using Json = nlohmann::json;

std::string numbered(char letter, size_t position) {
  std::string id(1, letter);
  id += std::to_string(position);
  return id;
}

// A "run" of another type, null for instance, falls through to "command". An empty "run" text or
// list does not: it gives empty text.
std::string run_text(const Json& item) {
  if (!item.is_object()) return {};
  const auto run = item.find("run");
  if (run != item.end() && run->is_string()) return run->get<std::string>();
  if (run != item.end() && run->is_array()) return text::join(records::json_strs(*run), "\n");
  return json::text_member(item, "command").value_or("");
}

}  // namespace

PlanStep read_plan_step(const Json& item, size_t position) {
  PlanStep step;
  step.run = run_text(item);
  if (item.is_object()) {
    const auto admin = item.find("needs_admin");
    // The type test comes before get<bool>, which would throw on a text such as "true".
    step.needs_admin = admin != item.end() && admin->is_boolean() && admin->get<bool>();
    const auto risk = item.find("risk");
    if (risk != item.end() && risk->is_object()) step.risk = *risk;
  }
  step.id = json::text_member(item, "id").value_or(numbered('s', position));
  step.title = json::text_member(item, "title").value_or("");
  step.expect = json::text_member(item, "expect").value_or("");
  return step;
}

PlanFix read_plan_fix(const Json& item, size_t position) {
  return {json::text_member(item, "id").value_or(numbered('f', position)),
          json::text_member(item, "label").value_or(""), steps_of(item)};
}

std::vector<PlanStep> collect_steps(const Json& items) {
  std::vector<PlanStep> steps;
  if (!items.is_array()) return steps;
  // Index 0 is position 1. Malformed items still take a position, so the third item's default id
  // is s3 whatever the first two hold.
  for (size_t i = 0; i < items.size(); ++i) steps.push_back(read_plan_step(items[i], i + 1));
  return steps;
}

std::vector<PlanFix> collect_fixes(const Json& items) {
  std::vector<PlanFix> fixes;
  if (!items.is_array()) return fixes;
  for (size_t i = 0; i < items.size(); ++i) fixes.push_back(read_plan_fix(items[i], i + 1));
  return fixes;
}

std::vector<PlanStep> steps_of(const Json& value) {
  if (!value.is_object()) return {};
  // The first list wins even when it is empty: with "steps" as [] a filled "next_steps" is not
  // read.
  for (const char* key : {"steps", "next_steps", "fix_steps"}) {
    const auto list = value.find(key);
    if (list != value.end() && list->is_array()) return collect_steps(*list);
  }
  return {};
}

std::vector<PlanFix> fixes_of(const Json& value) {
  if (!value.is_object()) return {};
  const auto list = value.find("fixes");
  return list != value.end() && list->is_array() ? collect_fixes(*list) : std::vector<PlanFix>{};
}

}  // namespace pxk::arena
