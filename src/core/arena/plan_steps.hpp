#pragma once
// Plan steps and fixes read from Pexara Arena's reply documents. Reading tolerates any shape:
// every item of a list becomes a record, missing or mistyped keys take their defaults, and ids may
// repeat. Never fails.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/plan_step.hpp"

namespace pxk::arena {

// The steps of the first of "steps", "next_steps", "fix_steps" that is a list (the lists are never
// merged); none when `value` is not an object or none of them is a list.
std::vector<PlanStep> steps_of(const nlohmann::json& value);

// The fixes of the list "fixes"; none when there is no such list.
std::vector<PlanFix> fixes_of(const nlohmann::json& value);

// One step item at its 1-based `position`: `run` the text "run", or the text items of a "run" list
// joined with "\n", or else the text "command"; `needs_admin` only a JSON boolean; `id` the text
// "id", else "s{position}"; `title`, `expect` texts or empty; `risk` only an object.
PlanStep read_plan_step(const nlohmann::json& item, size_t position);

// One fix item at its 1-based `position`: `id` the text "id", else "f{position}"; `label` a text
// or empty; `steps` steps_of the item.
PlanFix read_plan_fix(const nlohmann::json& item, size_t position);

// read_plan_step / read_plan_fix of every item of a list, in order.
std::vector<PlanStep> collect_steps(const nlohmann::json& items);
std::vector<PlanFix> collect_fixes(const nlohmann::json& items);

}  // namespace pxk::arena
