#pragma once
// The routes that show the machine, the plan's catalogue and the deployed model servers, and stop
// those servers. They only call the engine and shape its answers; each failure is an ApiError.

#include <memory>

#include "server/app_state.hpp"
#include "server/http/router.hpp"

namespace pxk::server::service {

// GET /api/v1/hardware: the state's probe run afresh, its profile in declared key order; 500 with
// the probe's error chain text when it fails.
http::Response get_hardware(const AppState& state);

// GET /api/v1/options: {"cloud": <CloudSpec> or null, "frameworks": [...], "models": [...],
// "plan_source": <text>}, every object with sorted keys. Never fails.
http::Response get_options(const AppState& state);

// GET /api/v1/deployments: {"deployments": [<DeploymentStatus>, ...]} in state.json order
// (deploy::status: each server asked for at most 2 s); 500 when state.json cannot be read.
http::Response get_deployments(const AppState& state);

// DELETE /api/v1/deployments/{framework}: deploy::stop of that framework (exact), of every
// deployment for "all" (lower case only); {"stopped": [framework, ...]}. 500 on a state.json
// error.
http::Response delete_deployments(const AppState& state, const std::string& framework);

// The four routes above and POST /api/v1/deployments (the deploy jobs' start).
http::Routes machine_routes(const std::shared_ptr<AppState>& state);

}  // namespace pxk::server::service
