/*
 * Builds the JSON record that is stored with a deployment. It copies chosen members of the plan,
 * shortens the plan's steps to briefs, and adds the steps run so far and the time. Members are
 * read so that a missing one becomes null, which gives the record the same keys for a plan of any
 * shape.
 */
#include "server/arena_api/deployment_record.hpp"

#include <vector>

#include "common/json/members.hpp"
#include "core/arena/session_store.hpp"
#include "core/state.hpp"
#include "server/arena_link/step_views.hpp"

namespace pxk::arena_api {

namespace {

// The steps run in the session: this run's entries, else those of the stored state document.
nlohmann::json executed_steps(server::AppState& state, const std::string& session_id) {
  // Copies the entries out under the lock, so that the session file below is read with no lock
  // held.
  const std::vector<nlohmann::json> entries = state.executed.with([&](auto& executed) {
    const auto found = executed.find(session_id);
    return found == executed.end() ? std::vector<nlohmann::json>{} : found->second;
  });
  if (!entries.empty()) return nlohmann::json(entries);
  const auto record = arena::load_session(state.context.config(), session_id);
  if (record) {
    const nlohmann::json steps = json::member(json::member(*record, "current_state"), "steps");
    if (steps.is_array()) return steps;
  }
  return nlohmann::json::array();
}

}  // namespace

nlohmann::json deployment_record(server::AppState& state, const std::string& session_id, const nlohmann::json& plan) {
  nlohmann::json briefs = nlohmann::json::array();
  const nlohmann::json steps = json::member(plan, "steps");
  if (steps.is_array()) {
    for (const nlohmann::json& step : steps) briefs.push_back(arena_link::plan_step_brief(step));
  }
  nlohmann::json plan_view = {{"steps", std::move(briefs)}};
  // "steps" is absent from this list on purpose: copying it here would replace the briefs set
  // above with the full steps.
  for (const char* key : {"engine", "method", "model", "notes", "quantization", "summary", "title"})
    plan_view[key] = json::member(plan, key);

  const nlohmann::json endpoint = json::member(plan, "endpoint");
  const nlohmann::json footprint = json::member(plan, "footprint");
  nlohmann::json record = {{"os", "windows"}, {"session_id", session_id}};
  record["endpoint"] = {{"base_url", json::member(endpoint, "base_url")},
                        {"model", json::member(endpoint, "model")}};
  record["executed"] = executed_steps(state, session_id);
  // A footprint of another type becomes [] instead of being copied, so a reader of the record can
  // rely on an array.
  record["footprint"] = footprint.is_array() ? footprint : nlohmann::json::array();
  record["plan"] = std::move(plan_view);
  record["registered_at"] = state::unix_now();
  return record;
}

}  // namespace pxk::arena_api
