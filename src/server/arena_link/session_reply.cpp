/*
 * Turns a task reply into the JSON answer and, before that, stores its plan and steps in the
 * shared state under the reply's context id. Fix steps are cached under the same qualified ids
 * that the answer shows, so an id taken from the answer finds its step. plan_for_session gets the
 * plan back later, from the cache first and then from the session's stored record.
 */
#include "server/arena_link/session_reply.hpp"

#include <utility>
#include <vector>

#include "common/json/members.hpp"
#include "core/agent/admin.hpp"
#include "core/arena/plan_steps.hpp"
#include "core/arena/reply_kinds.hpp"
#include "core/arena/session_store.hpp"
#include "server/arena_link/step_views.hpp"

namespace pxk::arena_link {

namespace {

// The plan steps, then every fix's steps under their qualified ids, in the reply's order.
std::vector<PlanStep> offered_steps(const nlohmann::json& data) {
  std::vector<PlanStep> steps = arena::steps_of(data);
  for (PlanFix& fix : arena::fixes_of(data)) {
    for (PlanStep& step : qualify_fix_steps(fix.id, std::move(fix.steps))) {
      steps.push_back(std::move(step));
    }
  }
  return steps;
}

nlohmann::json steps_json(const std::vector<PlanStep>& steps) {
  nlohmann::json out = nlohmann::json::array();
  for (const PlanStep& step : steps) out.push_back(step.to_json());
  return out;
}

}  // namespace

bool process_is_admin() {
  static const bool admin = agent::is_admin();
  return admin;
}

nlohmann::json session_reply(server::AppState& state, arena::TaskReply reply) {
  const std::string schema(arena::reply_schema(reply));
  if (schema == arena::kPlanSchema) {
    // Copied, not moved: the steps, the fixes and the result below still need the data.
    state.plans.with([&](auto& plans) { plans[reply.context_id] = reply.data; });
  }
  std::vector<PlanStep> offered = offered_steps(reply.data);
  if (!offered.empty()) {
    state.steps.with([&](auto& sessions) {
      auto& cached = sessions[reply.context_id];
      for (PlanStep& step : offered) {
        // The key is copied out first because the step, its id included, is moved into the map by
        // the same call.
        std::string id = step.id;
        cached.insert_or_assign(std::move(id), std::move(step));
      }
    });
  }
  // Read from the reply again, since the offered steps mix in the fix steps and may have been
  // moved away. This must come before reply.data is moved into the answer.
  nlohmann::json steps = steps_json(arena::steps_of(reply.data));
  nlohmann::json fixes = fix_options_json(arena::fixes_of(reply.data));
  return {{"admin", process_is_admin()},
          {"fixes", std::move(fixes)},
          {"platform", "windows"},
          {"result", std::move(reply.data)},
          {"schema", schema},
          {"session_id", std::move(reply.context_id)},
          {"state", std::move(reply.state)},
          {"steps", std::move(steps)},
          {"summary", std::move(reply.text)}};
}

std::optional<nlohmann::json> plan_for_session(server::AppState& state,
                                               const std::string& session_id) {
  std::optional<nlohmann::json> cached =
      state.plans.with([&](auto& plans) -> std::optional<nlohmann::json> {
        const auto found = plans.find(session_id);
        if (found == plans.end()) return std::nullopt;
        return found->second;
      });
  if (cached) return cached;
  const std::optional<arena::SessionRecord> record =
      arena::load_session(state.context.config(), session_id);
  if (!record) return std::nullopt;
  // A missing key or a non-object gives null at either level, so the nested lookup needs no tests
  // of its own and ends as none below.
  const nlohmann::json& plan = json::member(json::member(*record, "current_state"), "plan");
  if (!plan.is_object()) return std::nullopt;
  return plan;
}

}  // namespace pxk::arena_link
