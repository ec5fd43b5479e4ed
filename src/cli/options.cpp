/*
 * Turns the loaded plan into the answer of the options command, either as console text or as one
 * JSON document. The command picks the form from the run's JSON flag and hands the finished string
 * to the run's Output, which does the escaping. Both builders only read the plan and keep its
 * order.
 */
#include "cli/facts.hpp"
#include "cli/output.hpp"
#include "common/json/record.hpp"
#include "common/text.hpp"

namespace pxk::cli {

std::string options_text(const Plan& plan) {
  std::string out = "方案来源：" + plan.source + "\n\n部署方式：\n";
  for (const auto& f : plan.frameworks) {
    out += "  " + column(f.id, 16) + " " + f.name + (f.recommended ? " ★推荐" : "") +
           (f.status != "supported" ? "（即将支持）" : "") + "\n";
    // 19 spaces are the indent of 2, the id column of 16 and the space after it, so the
    // description starts under the name. An id longer than 16 characters pushes its name further
    // right.
    out += std::string(19, ' ') + f.description + "\n";
  }
  out += "\n模型：\n";
  for (const auto& m : plan.models) {
    out += "  " + column(m.id, 16) + " " + m.name + (m.recommended ? " ★推荐" : "") + "，至少 " +
           text::format_number(m.min_memory_gb) + " GB 内存。" + m.note + "\n";
  }
  return out;
}

std::string options_json(const Plan& plan) {
  // Starting from an explicit array makes a plan without frameworks give [] instead of null.
  nlohmann::json frameworks = nlohmann::json::array();
  for (const auto& f : plan.frameworks) frameworks.push_back(f.to_json());
  nlohmann::json models = nlohmann::json::array();
  for (const auto& m : plan.models) models.push_back(m.to_json());
  const nlohmann::json doc = {{"frameworks", std::move(frameworks)}, {"models", std::move(models)}};
  return json::compact(doc);
}

void run_command(const command::Options&, const Invocation& run) {
  if (run.json) {
    run.output.json(options_json(run.plan));
  } else {
    run.output.out(options_text(run.plan));
  }
}

}  // namespace pxk::cli
