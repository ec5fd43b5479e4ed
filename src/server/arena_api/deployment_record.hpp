#pragma once
// Where a deployment that an online-agent plan set up came from: the free-form `record` kept with
// its entry in state.json, built once per registration and never updated.

#include <nlohmann/json.hpp>
#include <string>

#include "server/app_state.hpp"

namespace pxk::arena_api {

// {"endpoint": {"base_url", "model"} copied from the plan's endpoint (null when missing),
// "executed": the session's step-run entries of this service run in run order, else (none yet, as
// after a restart) the `steps` list of the stored record's `current_state`, else [],
// "footprint": the plan's list or [], "os": "windows", "plan": {engine, method, model, notes,
// quantization, steps: one plan_step_brief per plan step, summary, title} (members copied
// unchanged, null when missing), "registered_at": Unix seconds now, "session_id"}. `plan` may be
// of any JSON type. Changes nothing; never fails.
nlohmann::json deployment_record(server::AppState& state, const std::string& session_id,
                                 const nlohmann::json& plan);

}  // namespace pxk::arena_api
