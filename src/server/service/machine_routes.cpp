/*
 * Answers requests about the machine, the plan's catalogue and the deployments by calling the
 * engine and wrapping what it returns in JSON. Probing, listing and stopping can throw, so those
 * calls sit in try blocks that rethrow as ApiError::internal, while the options come straight from
 * the plan held in the state. machine_routes() ties the handlers to paths through on(), which
 * passes them the shared state.
 */
#include "server/service/machine_routes.hpp"

#include <nlohmann/json.hpp>

#include "core/deploy/status.hpp"
#include "core/deploy/stop.hpp"
#include "server/api_error.hpp"
#include "server/service/jobs.hpp"
#include "server/state_handler.hpp"

namespace pxk::server::service {

using nlohmann::json;

http::Response get_hardware(const AppState& state) {
  try {
    return http::Response::json(200, hardware::to_json(state.probe(state.context.config())));
  } catch (const std::exception& e) {
    throw ApiError::internal(e);
  }
}

http::Response get_options(const AppState& state) {
  const Plan& plan = state.plan;
  // Both start as arrays, not as default json values, so a plan with no entries gives [] and not
  // null.
  json frameworks = json::array(), models = json::array();
  for (const Framework& f : plan.frameworks) frameworks.push_back(f.to_json());
  for (const Model& m : plan.models) models.push_back(m.to_json());
  // The "cloud" key is present even without a cloud: json() is null, so clients can read it
  // unconditionally.
  return http::Response::json(200, json{{"cloud", plan.cloud ? plan.cloud->to_json() : json()},
                                        {"frameworks", std::move(frameworks)},
                                        {"models", std::move(models)},
                                        {"plan_source", plan.source}});
}

http::Response get_deployments(const AppState& state) {
  std::vector<DeploymentStatus> list;
  try {
    list = deploy::status(state.context);
  } catch (const std::exception& e) {
    throw ApiError::internal(e);
  }
  json deployments = json::array();
  for (const DeploymentStatus& s : list) deployments.push_back(s.to_json());
  return http::Response::json(200, json{{"deployments", std::move(deployments)}});
}

http::Response delete_deployments(const AppState& state, const std::string& framework) {
  std::vector<std::string> stopped;
  try {
    // nullopt asks for every deployment, so a framework named exactly "all" could not be stopped
    // alone; "ALL" is passed on as an ordinary name.
    stopped = deploy::stop(
        state.context, framework == "all" ? std::nullopt : std::optional<std::string>(framework));
  } catch (const std::exception& e) {
    throw ApiError::internal(e);
  }
  return http::Response::json(200, json{{"stopped", stopped}});
}

http::Routes machine_routes(const std::shared_ptr<AppState>& state) {
  http::Routes routes;
  routes.get("/api/v1/hardware", on(state, get_hardware));
  routes.get("/api/v1/options", on(state, get_options));
  routes.get("/api/v1/deployments", on(state, get_deployments));
  routes.post("/api/v1/deployments", on(state, post_deployments));
  routes.del("/api/v1/deployments/{framework}", on(state, "framework", delete_deployments));
  return routes;
}

}  // namespace pxk::server::service
