/*
 * Finds a step by session and id, and lists the steps a session has in memory. A lookup tries the
 * shared step cache first and reads the session record from disk only on a miss, while the listing
 * uses the cache alone. Callers get copies, so a later change to the cache doesn't alter a step
 * they already hold.
 */
#include "server/arena_api/step_lookup.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/json/members.hpp"
#include "core/arena/plan_steps.hpp"
#include "core/arena/session_store.hpp"
#include "server/arena_link/step_views.hpp"

namespace pxk::arena_api {

namespace {

std::optional<PlanStep> cached_step(server::AppState& state, const std::string& session_id,
                                    const std::string& step_id) {
  // The step is copied out inside the callback; a pointer or reference into the map could dangle
  // once another request erases the session.
  return state.steps.with([&](auto& sessions) -> std::optional<PlanStep> {
    const auto session = sessions.find(session_id);
    if (session == sessions.end()) return std::nullopt;
    const auto step = session->second.find(step_id);
    if (step == session->second.end()) return std::nullopt;
    return step->second;
  });
}

std::optional<PlanStep> stored_step(server::AppState& state, const std::string& session_id,
                                    const std::string& step_id) {
  const std::optional<arena::SessionRecord> record =
      arena::load_session(state.context.config(), session_id);
  if (!record) return std::nullopt;
  // A reference into the record, which therefore has to stay alive until both loops are done.
  const nlohmann::json& current = json::member(*record, "current_state");
  for (PlanStep& step : arena::steps_of(json::member(current, "plan"))) {
    if (step.id == step_id) return std::move(step);
  }
  for (PlanFix& fix : arena::fixes_of(json::member(current, "last_fix"))) {
    // Fix steps are compared only after their ids are qualified with the fix id, the form under
    // which a client knows them; a bare id from inside a fix finds nothing here.
    for (PlanStep& step : arena_link::qualify_fix_steps(fix.id, std::move(fix.steps))) {
      if (step.id == step_id) return std::move(step);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<PlanStep> find_step(server::AppState& state, const std::string& session_id,
                                  const std::string& step_id) {
  if (std::optional<PlanStep> step = cached_step(state, session_id, step_id)) return step;
  return stored_step(state, session_id, step_id);
}

server::http::Response get_steps(server::AppState& state, server::http::Request& request) {
  const std::string& session_id = request.param("sid");
  // Copying, sorting and conversion all happen inside the callback, so the list shows the cache at
  // one moment.
  nlohmann::json steps = state.steps.with([&](auto& sessions) {
    std::vector<PlanStep> list;
    if (const auto session = sessions.find(session_id); session != sessions.end()) {
      list = arena_link::collect_cached_steps(session->second);
    }
    // Ids compare as text, not as numbers: "s10" comes before "s2", because '1' is less than '2'.
    std::stable_sort(list.begin(), list.end(),
                     [](const PlanStep& a, const PlanStep& b) { return a.id < b.id; });
    nlohmann::json out = nlohmann::json::array();
    for (const PlanStep& step : list) out.push_back(step.to_json());
    return out;
  });
  return server::http::Response::json(200, nlohmann::json{{"steps", std::move(steps)}});
}

}  // namespace pxk::arena_api
