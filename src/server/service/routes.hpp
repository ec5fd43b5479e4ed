#pragma once
// The route table of the local API. Every route except GET /api/v1/health (and the web page) sits
// in the guarded group behind the token layer; a path that no route registers gets 404 without any
// check. An exception that no handler turned into an answer becomes ApiError::internal.
//
// Adding a group of routes is one line in build_router(): merge the group's Routes into `guarded`
// (or into `open` for a route without the token).

#include <memory>

#include "server/app_state.hpp"
#include "server/http/router.hpp"

namespace pxk::server::service {

// The version of the local API, named by the health answer and daemon.json.
inline constexpr const char* kApiVersion = "1";

// GET /api/v1/health: {"api_version":"1","service":"PexaraLocalHelper","status":"ok","version":
// "0.3.0"}. No token, no body read.
http::Response get_health(http::Request& request);

// GET /ui: the web page (server/ui/page.hpp), "text/html; charset=utf-8", never cached, with the
// page's content security policy and no framing. No token: the page reads its token from the
// address fragment, which never reaches the service.
http::Response get_ui(http::Request& request);

// POST /api/v1/shutdown: notifies the state's shutdown and answers {"status":"shutting_down"}
// before the service stops. The body is ignored.
http::Response post_shutdown(AppState& state, http::Request& request);

// The main routes of the service's own set (behind the token layer).
http::Routes main_routes(const std::shared_ptr<AppState>& state);

// The whole table over `state`.
http::Router build_router(const std::shared_ptr<AppState>& state);

}  // namespace pxk::server::service
