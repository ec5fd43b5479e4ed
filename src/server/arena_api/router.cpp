/*
 * Builds the route table that ties each path and method to its handler, in two groups that differ
 * in whether a login is required. Every handler is bound to the same shared state through on().
 * The combined table is made by gating one group on its own and only then joining the two.
 */
#include "server/arena_api/router.hpp"

#include "server/arena_api/action_routes.hpp"
#include "server/arena_api/login_routes.hpp"
#include "server/arena_api/register_routes.hpp"
#include "server/arena_api/report_routes.hpp"
#include "server/arena_api/session_routes.hpp"
#include "server/arena_api/step_lookup.hpp"
#include "server/arena_api/step_run.hpp"
#include "server/arena_link/login_check.hpp"
#include "server/state_handler.hpp"

namespace pxk::arena_api {

using server::on;

server::http::Routes login_routes(const std::shared_ptr<server::AppState>& state) {
  server::http::Routes routes;
  routes.get("/api/v1/login", on(state, get_login))
      .post("/api/v1/login", on(state, post_login))
      .del("/api/v1/login", on(state, delete_login))
      .post("/api/v1/login/continue", on(state, post_login_continue))
      .post("/api/v1/login/email", on(state, post_login_email))
      .post("/api/v1/login/verify", on(state, post_login_verify));
  return routes;
}

server::http::Routes arena_routes(const std::shared_ptr<server::AppState>& state) {
  server::http::Routes routes;
  // The names in braces must match what the handlers ask for: they read request.param("sid") and,
  // for a step run, request.param("step_id"). on() accepts both handler shapes used here:
  // post_run_step takes the shared pointer itself, while get_session, get_steps, post_issue and
  // post_result take a plain reference.
  routes.get("/api/v1/arena/profile", on(state, get_profile))
      .post("/api/v1/arena/ask", on(state, post_ask))
      .post("/api/v1/arena/sessions", on(state, post_sessions))
      .post("/api/v1/arena/guided", on(state, post_guided))
      .post("/api/v1/arena/sessions/{sid}/choose", on(state, post_choose))
      .get("/api/v1/arena/sessions/{sid}", on(state, get_session))
      .post("/api/v1/arena/sessions/{sid}/answer", on(state, post_answer))
      .get("/api/v1/arena/sessions/{sid}/steps", on(state, get_steps))
      .post("/api/v1/arena/sessions/{sid}/steps/{step_id}/run", on(state, post_run_step))
      .post("/api/v1/arena/sessions/{sid}/issue", on(state, post_issue))
      .post("/api/v1/arena/sessions/{sid}/result", on(state, post_result))
      .post("/api/v1/arena/sessions/{sid}/register", on(state, post_register))
      .post("/api/v1/arena/sessions/{sid}/removed", on(state, post_removed));
  return routes;
}

server::http::Routes router(const std::shared_ptr<server::AppState>& state) {
  server::http::Routes guarded = arena_routes(state);
  // The gate has to be added before the merge. Added afterwards it would cover the login routes
  // too, and a user who is not logged in could no longer reach the routes that log in.
  guarded.route_layer(arena_link::require_login(state));
  server::http::Routes routes = login_routes(state);
  routes.merge(std::move(guarded));
  return routes;
}

}  // namespace pxk::arena_api
