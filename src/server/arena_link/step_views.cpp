/*
 * Builds the step lists and JSON pieces that answers about plans and fixes are made of. The
 * functions keep no state and work on their arguments alone; fix_options_json takes its step ids
 * from qualify_fix_steps, so shown and cached ids have one form.
 */
#include "server/arena_link/step_views.hpp"

#include "common/json/members.hpp"

namespace pxk::arena_link {

std::vector<PlanStep> qualify_fix_steps(std::string_view fix_id, std::vector<PlanStep> steps) {
  for (PlanStep& step : steps) {
    std::string id(fix_id);
    // Fix "f1" with step "s2" gives "f1.s2"; qualifying the same step again would add the prefix
    // twice.
    id += '.';
    id += step.id;
    step.id = std::move(id);
  }
  return steps;
}

nlohmann::json fix_options_json(std::vector<PlanFix> fixes) {
  nlohmann::json options = nlohmann::json::array();
  for (PlanFix& fix : fixes) {
    nlohmann::json steps = nlohmann::json::array();
    for (const PlanStep& step : qualify_fix_steps(fix.id, std::move(fix.steps))) {
      steps.push_back(step.to_json());
    }
    // The fix id may be moved only here, after the steps have taken their prefix from it.
    options.push_back(
        {{"id", std::move(fix.id)}, {"label", std::move(fix.label)}, {"steps", std::move(steps)}});
  }
  return options;
}

std::vector<PlanStep> collect_cached_steps(const std::map<std::string, PlanStep>& steps) {
  std::vector<PlanStep> out;
  out.reserve(steps.size());
  for (const auto& [id, step] : steps) out.push_back(step);
  return out;
}

nlohmann::json reachability_json(const std::vector<std::pair<std::string, bool>>& hosts) {
  nlohmann::json items = nlohmann::json::array();
  for (const auto& [host, ok] : hosts) items.push_back({{"host", host}, {"ok", ok}});
  return items;
}

nlohmann::json plan_step_brief(const nlohmann::json& step) {
  nlohmann::json brief = nlohmann::json::object();
  // A key is written even when its member is absent, so each brief has the same four keys.
  for (const char* key : {"id", "needs_admin", "run", "title"})
    brief[key] = json::member(step, key);
  return brief;
}

}  // namespace pxk::arena_link
