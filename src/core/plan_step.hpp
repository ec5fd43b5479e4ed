#pragma once
// Plan steps from Pexara Arena and the outcome of running one, as the free-form JSON values the
// online-agent answers carry (keys in byte order).

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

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
