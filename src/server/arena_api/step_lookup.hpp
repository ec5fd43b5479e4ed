#pragma once
// Finding the plan step a request names, and listing a session's cached steps.

#include <optional>
#include <string>

#include "core/plan_step.hpp"
#include "server/app_state.hpp"
#include "server/http/message.hpp"

namespace pxk::arena_api {

// A copy of the step `step_id` (byte for byte) of the session: from the step cache, else from the
// session's stored record, read afresh on every miss and never cached — the plan steps of
// `current_state.plan` first, then the steps of each fix of `current_state.last_fix` under their
// qualified ids; the first match wins. None when neither has it. Never fails.
std::optional<PlanStep> find_step(server::AppState& state, const std::string& session_id,
                                  const std::string& step_id);

// GET /api/v1/arena/sessions/{sid}/steps: 200 {"steps": the session's cached steps sorted by id
// as byte strings}; [] for a session this run has not seen, whatever is stored on disk.
server::http::Response get_steps(server::AppState& state, server::http::Request& request);

}  // namespace pxk::arena_api
