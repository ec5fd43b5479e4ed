#pragma once
// Plan steps and fixes from Pexara Arena and the outcome of running a step, as the free-form JSON
// values the online-agent answers carry (keys in byte order). arena/plan_steps.hpp reads them
// from replies.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace pxk {

struct PlanStep {
  std::string id;
  std::string title;
  std::string run;     // the command the step runs
  std::string expect;  // the expected outcome
  bool needs_admin = false;
  std::optional<nlohmann::json> risk;  // kept only when the service gave an object

  // `expect`, `id`, `needs_admin`, [`risk`,] `run`, `title`; no `risk` key when there is none.
  nlohmann::json to_json() const;
};

// One fix of a fix reply: its own steps, numbered within the fix.
struct PlanFix {
  std::string id;
  std::string label;
  std::vector<PlanStep> steps;
};

struct StepResult {
  std::string step_id;
  bool ok = false;
  std::optional<int32_t> exit_code;
  std::string output;
  double seconds = 0;

  // All five keys; `exit_code` null when there is none.
  nlohmann::json to_json() const;
};

}  // namespace pxk
