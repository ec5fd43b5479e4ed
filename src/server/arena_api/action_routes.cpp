/*
 * Answers the routes that open an online session or carry one on. A posting handler reads and
 * checks its body first, then takes a fresh machine profile, and last hands over to one of two
 * helpers: send() for actions built as JSON objects, reply_of() for calls where an arena function
 * sends the action itself. Both helpers make a client for the one request and answer 200 with the
 * reply view; a refused body leaves as a thrown ApiError.
 */
#include "server/arena_api/action_routes.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/members.hpp"
#include "common/json/record.hpp"
#include "common/text.hpp"
#include "core/arena/actions.hpp"
#include "server/arena_link/action_send.hpp"
#include "server/arena_link/login_check.hpp"
#include "server/arena_link/profile.hpp"
#include "server/http/body.hpp"
#include "server/request_bodies.hpp"

namespace pxk::arena_api {

namespace {

// The steps after the profile: the client (400), the send, then the reply view or the failure
// through error_status.
template <class Send>
server::http::Response reply_of(server::AppState& state, Send send) {
  // Made here, after the caller has taken its profile, so a failed probe is reported ahead of an
  // unusable agent address.
  const arena::ArenaClient client = arena_link::service_client(state.context);
  return server::http::Response::json(200, arena_link::reply_through(state, client, send));
}

// An action of this PC's own in `session` (none: a new one).
server::http::Response send(server::AppState& state, const std::optional<std::string>& session,
                            const nlohmann::json& action) {
  const arena::ArenaClient client = arena_link::service_client(state.context);
  return server::http::Response::json(200,
                                      arena_link::send_for_reply(state, client, action, session));
}

// The need of a guided body: none for a blank body or a value without a text `need`.
std::optional<std::string> guided_need(std::string_view body) {
  // Must come before the parse: a guided start without a body is allowed, but empty text is not a
  // JSON value.
  if (text::is_ascii_blank(body)) return std::nullopt;
  nlohmann::json value;
  try {
    value = json::read_value(body);
  } catch (const json::ReadError& e) {
    std::string message = "请求体不是合法 JSON：";
    message += e.text();
    throw server::ApiError(400, std::move(message));
  }
  return json::text_member(value, "need");
}

}  // namespace

server::http::Response get_profile(server::AppState& state, server::http::Request&) {
  return server::http::Response::json(200, arena_link::fresh_profile(state));
}

server::http::Response post_ask(server::AppState& state, server::http::Request& request) {
  const server::Question body = server::http::read_json_body<server::Question>(request);
  return send(state, std::nullopt,
              arena_link::ask_action(state, arena_link::fresh_profile(state), body.question));
}

server::http::Response post_sessions(server::AppState& state, server::http::Request& request) {
  const server::Need body = server::http::read_json_body<server::Need>(request);
  // The check only tests and changes nothing: a need of spaces is refused, while " x " goes on
  // with its spaces.
  if (text::is_blank(body.need)) throw server::ApiError(400, "need 不能为空");
  // Taken outside the lambda so that a failed probe keeps its own status and does not pass through
  // the error mapping around the send.
  const nlohmann::json profile = arena_link::fresh_profile(state);
  return reply_of(state, [&](const arena::ArenaClient& client) {
    return arena::start_session(client, profile, body.need);
  });
}

server::http::Response post_guided(server::AppState& state, server::http::Request& request) {
  // Parsed in a statement of its own because C++ does not fix the order in which arguments are
  // evaluated: nested in the call below, the probe could run before a bad body is refused.
  const std::optional<std::string> need = guided_need(server::http::read_body(request));
  return send(
      state, std::nullopt,
      arena_link::guided_start_action(state, arena_link::fresh_profile(state), need.value_or("")));
}

server::http::Response post_answer(server::AppState& state, server::http::Request& request) {
  const server::Text body = server::http::read_json_body<server::Text>(request);
  const nlohmann::json profile = arena_link::fresh_profile(state);
  return reply_of(state, [&](const arena::ArenaClient& client) {
    return arena::answer(client, request.param("sid"), profile, body.text);
  });
}

server::http::Response post_choose(server::AppState& state, server::http::Request& request) {
  const server::Choice body = server::http::read_json_body<server::Choice>(request);
  if (text::is_blank(body.choice)) throw server::ApiError(400, "choice 不能为空");
  return send(
      state, request.param("sid"),
      arena_link::choose_action(state, arena_link::fresh_profile(state), body.stage, body.choice));
}

}  // namespace pxk::arena_api
