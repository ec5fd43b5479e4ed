#pragma once
// The JSON views of plan steps and fixes that the online-agent answers hand out. A fix's steps are
// known by a qualified id, "<fix id>.<step id>", everywhere the service names them (the answers,
// the step cache, the step lookup), so one run route serves plan steps and fix steps alike.

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/plan_step.hpp"

namespace pxk::arena_link {

// The steps in order, each with `id` replaced by "<fix_id>.<its id>" and every other field kept.
std::vector<PlanStep> qualify_fix_steps(std::string_view fix_id, std::vector<PlanStep> steps);

// One object per fix, in order: {"id", "label", "steps": the qualified steps as step objects}.
// Keys in byte order, in the fixes and in their steps. Never fails.
nlohmann::json fix_options_json(std::vector<PlanFix> fixes);

// Copies of every step of one session's cached map, in the map's order (the callers sort).
std::vector<PlanStep> collect_cached_steps(const std::map<std::string, PlanStep>& steps);

// One {"host", "ok"} per (host name, reached) pair, in order: the model hosts of a step that must
// choose its download source.
nlohmann::json reachability_json(const std::vector<std::pair<std::string, bool>>& hosts);

// The short form of one element of a plan's `steps` kept with a deployment the plan made:
// {"id", "needs_admin", "run", "title"}, each the element's member unchanged, null when missing
// (also when the element is not an object).
nlohmann::json plan_step_brief(const nlohmann::json& step);

}  // namespace pxk::arena_link
