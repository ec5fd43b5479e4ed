/*
 * Sends a user's report on a session to Pexara Arena and turns the reply into the HTTP answer.
 * Both handlers read the body first, then get the machine profile and the client, so a body that
 * can't be read costs neither a profile nor a request. The send goes through one shared helper,
 * and local state is touched only once that helper has returned.
 */
#include "server/arena_api/report_routes.hpp"

#include <string>

#include "core/arena/actions.hpp"
#include "server/arena_link/error_status.hpp"
#include "server/arena_link/login_check.hpp"
#include "server/arena_link/profile.hpp"
#include "server/arena_link/session_reply.hpp"
#include "server/conversations/interface_events.hpp"
#include "server/http/body.hpp"
#include "server/request_bodies.hpp"

namespace pxk::arena_api {

namespace {

// Runs `send` (the action), mapping every failure of the call through error_status.
template <class F>
arena::TaskReply sent(F&& send) {
  // Only the action itself is mapped here; an error from the body, the profile or the client
  // leaves the handler as it was thrown.
  try {
    return send();
  } catch (const std::exception& e) {
    throw arena_link::error_status(e);
  }
}

}  // namespace

server::http::Response post_issue(server::AppState& state, server::http::Request& request) {
  const std::string& sid = request.param("sid");
  const auto body = server::http::read_json_body<server::IssueReq>(request);
  const arena::MachineProfile profile = arena_link::fresh_profile(state);
  const arena::ArenaClient client = arena_link::service_client(state.context);
  arena::TaskReply reply = sent(
      [&] { return arena::report_issue(client, sid, profile, body.step_id, body.error_text); });
  return server::http::Response::json(200, arena_link::session_reply(state, std::move(reply)));
}

server::http::Response post_result(server::AppState& state, server::http::Request& request) {
  const std::string& sid = request.param("sid");
  const auto body = server::http::read_json_body<server::ResultReq>(request);
  const arena::MachineProfile profile = arena_link::fresh_profile(state);
  const arena::ArenaClient client = arena_link::service_client(state.context);
  arena::TaskReply reply =
      sent([&] { return arena::report_result(client, sid, profile, body.success, body.note); });

  // A failed send has already thrown, so the caches survive it and the user can report again.
  // Steps and plan are dropped in two separate calls, not as one combined change.
  state.steps.with([&](auto& steps) { steps.erase(sid); });
  state.plans.with([&](auto& plans) { plans.erase(sid); });
  std::string note = "the user reported the result to Pexara Arena: ";
  note += body.success ? "it works" : "it does not work";
  server::conversations::close_service_session(state, sid, std::move(note));
  return server::http::Response::json(200, arena_link::session_reply(state, std::move(reply)));
}

}  // namespace pxk::arena_api
