/*
 * Builds JSON objects from steps and results field by field; a missing risk leaves its key out,
 * whereas a missing exit code is written as null.
 */
#include "core/plan_step.hpp"

namespace pxk {

nlohmann::json PlanStep::to_json() const {
  nlohmann::json j = {
      {"id", id}, {"title", title}, {"run", run}, {"expect", expect}, {"needs_admin", needs_admin}};
  if (risk) j["risk"] = *risk;
  return j;
}

nlohmann::json StepResult::to_json() const {
  return {{"step_id", step_id},
          {"ok", ok},
          {"exit_code", exit_code ? nlohmann::json(*exit_code) : nlohmann::json(nullptr)},
          {"output", output},
          {"seconds", seconds}};
}

}  // namespace pxk
