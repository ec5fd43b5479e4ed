/*
 * Builds the router of the service from two groups, one behind the token layer and one open to
 * everybody. Requests to the open group get answers built once and copied out, and a shutdown
 * request only signals the shared state. The groups are joined last, so the layer covers just the
 * guarded routes.
 */
#include "server/service/routes.hpp"

#include <nlohmann/json.hpp>

#include "server/agent_api/router.hpp"
#include "server/api_error.hpp"
#include "server/arena_api/router.hpp"
#include "server/service/cloud_routes.hpp"
#include "server/service/jobs.hpp"
#include "server/service/machine_routes.hpp"
#include "server/state_handler.hpp"
#include "server/token.hpp"
#include "server/ui/page.hpp"

namespace pxk::server::service {

http::Response get_health(http::Request&) {
  // The answer never changes; launchers poll it.
  static const http::Response answer = http::Response::json(
      200, nlohmann::json{{"api_version", kApiVersion},
                          {"service", "PexaraLocalHelper"},
                          {"status", "ok"},
                          {"version", PXK_VERSION}});
  return answer;
}

http::Response get_ui(http::Request&) {
  // Built on the first request and kept for the life of the process; initialising a function-local
  // static is thread-safe, so concurrent first requests build it once.
  static const http::Response answer = [] {
    http::Response r;
    r.content_type = "text/html; charset=utf-8";
    r.body = std::string(ui::page_document());
    r.headers = {{"cache-control", "no-store"},
                 {"content-security-policy", std::string(ui::content_security_policy())},
                 {"x-frame-options", "DENY"}};
    return r;
  }();
  return answer;
}

http::Response post_shutdown(AppState& state, http::Request&) {
  // Only notifies: the stopper thread in serve() waits on this and calls server.stop(), so the
  // handler itself can still return its answer.
  state.shutdown.notify();
  return http::Response::json(200, nlohmann::json{{"status", "shutting_down"}});
}

http::Routes main_routes(const std::shared_ptr<AppState>& state) {
  http::Routes routes;
  routes.post("/api/v1/shutdown", on(state, post_shutdown));
  return routes;
}

http::Router build_router(const std::shared_ptr<AppState>& state) {
  http::Routes guarded = main_routes(state);
  guarded.merge(machine_routes(state));
  guarded.merge(cloud_routes(state));
  guarded.merge(job_routes(state));
  guarded.merge(arena_api::router(state));
  guarded.merge(agent_api::router(state));
  // Applied after the guarded merges and before the group joins `open`; a new guarded group
  // belongs above this line.
  guarded.layer(require_token(state));

  http::Routes open;
  open.get("/api/v1/health", get_health);
  open.get("/ui", get_ui);
  open.merge(std::move(guarded));
  return http::Router(std::move(open), [](const std::exception& e) {
    return ApiError::internal(e).into_response();
  });
}

}  // namespace pxk::server::service
