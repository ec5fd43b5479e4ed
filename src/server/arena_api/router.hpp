#pragma once
// The online-agent routes of the local API, merged by the service's table under its token layer:
// the login routes, open to every holder of the service token, and the /api/v1/arena/* routes,
// each wrapped in the login gate (require_login) as a route layer. The gate therefore runs only
// for a request whose path and method both match one of them: an unknown path gets 404 and a
// known path asked with another method 405, both without a login check or a request to Pexara
// Arena.

#include <memory>

#include "server/app_state.hpp"
#include "server/http/router.hpp"

namespace pxk::arena_api {

// The login routes: /api/v1/login (GET, POST, DELETE), POST /api/v1/login/continue, /email and
// /verify.
server::http::Routes login_routes(const std::shared_ptr<server::AppState>& state);

// The /api/v1/arena/* routes, without the gate. A new route of this group is one line here.
server::http::Routes arena_routes(const std::shared_ptr<server::AppState>& state);

// Both groups, the gate added to the second.
server::http::Routes router(const std::shared_ptr<server::AppState>& state);

}  // namespace pxk::arena_api
