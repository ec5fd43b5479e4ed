/*
 * Answers the login routes through the device login, the mailed-code login and the sign-out of the
 * arena functions. Beside the token it looks after the app-session marker: get_login clears it
 * when no login is held, delete_login clears it before signing out, and post_login_continue sets
 * it after the login check. A device login goes on in a detached thread once its answer is
 * returned, so a later get_login shows the outcome.
 */
#include "server/arena_api/login_routes.hpp"

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <thread>

#include "common/error.hpp"
#include "common/json/members.hpp"
#include "common/text.hpp"
#include "core/arena/account.hpp"
#include "core/arena/app_session.hpp"
#include "core/arena/config.hpp"
#include "core/arena/device_login.hpp"
#include "core/arena/email_login.hpp"
#include "core/net/url.hpp"
#include "server/api_error.hpp"
#include "server/arena_link/error_status.hpp"
#include "server/arena_link/login_check.hpp"
#include "server/http/body.hpp"
#include "server/request_bodies.hpp"

namespace pxk::arena_api {

namespace {

namespace fs = std::filesystem;

// symlink_status looks at the entry itself, so a link whose target is gone still counts as
// present. An error while looking counts as absent, the same as a missing entry.
bool marker_present(const Config& config) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(arena::app_session_path(config), ec);
  return !ec && status.type() != fs::file_type::not_found && status.type() != fs::file_type::none;
}

// The page loads the verification address into a window of its own origin, so only an https
// address, or http to this machine (a local test service), may reach it.
bool safe_to_open(const std::string& uri) {
  const std::string_view host = net::http_host(uri);
  // An address without a readable host is refused before its scheme is looked at. After that an
  // https scheme in any letter case passes with whatever host, and everything else needs a
  // loopback host.
  if (host.empty()) return false;
  if (text::starts_with_ascii_ci(uri, "https://")) return true;
  return net::is_loopback_host(host);
}

// The 400 of a failed registration step, with the error chain text.
server::ApiError refused(const std::exception& e) {
  // The 500 error is built just for its text, which joins the causes of an Error; the status the
  // client sees is 400.
  return server::ApiError(400, server::ApiError::internal(e).message());
}

}  // namespace

server::http::Response get_login(server::AppState& state, server::http::Request&) {
  const arena::ArenaClient client = arena_link::service_client(state.context);
  nlohmann::json body;
  try {
    body = arena::device_me(client).to_value();
  } catch (const Error& e) {
    // A cancelled call says nothing about whether the service can be reached, so it is passed on
    // instead of being answered as offline.
    if (e.is_cancelled()) throw;
    body = {{"agent_url", client.agent_url()},
            {"offline", true},
            {"signed_in", arena::is_signed_in(client)}};
  }
  bool app_session = false;
  // The same test serves the online and the offline body: when the service is unreachable but a
  // token is held, the marker is kept, so a network failure does not end the app session.
  if (body["signed_in"] == true) {
    app_session = marker_present(state.context.config());
  } else {
    arena::set_app_session(state.context.config(), false);
  }
  body["app_session"] = app_session;
  return server::http::Response::json(200, body);
}

server::http::Response post_login(server::AppState& state, server::http::Request&) {
  const arena::ArenaClient client = arena_link::service_client(state.context);
  nlohmann::json start;
  try {
    start = arena::start_device_login(client);
  } catch (const std::exception& e) {
    throw arena_link::error_status(e);
  }
  std::optional<std::string> uri = json::text_member(start, "verification_uri_complete");
  if (!uri) uri = json::text_member(start, "verification_uri");
  // Only an address that is present is checked; with none, the login goes on and the answer
  // carries null. The check has to stay ahead of the thread start, because a detached poll could
  // not be called back.
  if (uri && !safe_to_open(*uri)) {
    std::string message = "Pexara Arena 给出的验证地址不安全（只接受 https 或本机 http）：";
    message += *uri;
    throw server::ApiError(502, std::move(message));
  }
  // The poll outlives the request and the test clocks: it gets a copy of the configuration and
  // the system clock, and nobody waits for it (it ends by itself when the code is granted,
  // refused or expired).
  std::thread([context = Context(std::make_shared<const Config>(state.context.config())), start] {
    arena::poll_device_token(context, start);
  }).detach();
  return server::http::Response::json(
      200, nlohmann::json{{"expires_in", json::member(start, "expires_in")},
                          {"user_code", json::member(start, "user_code")},
                          {"verification_uri", uri ? nlohmann::json(*uri) : nullptr}});
}

server::http::Response delete_login(server::AppState& state, server::http::Request&) {
  // Cleared first, so that a failure further down, in making the client or in sign_out, still
  // leaves the marker off.
  arena::set_app_session(state.context.config(), false);
  const arena::ArenaClient client = arena_link::service_client(state.context);
  bool revoked = false;
  try {
    revoked = arena::sign_out(client);
  } catch (const std::exception& e) {
    throw server::ApiError::internal(e);
  }
  // A false from sign_out is no error: it is reported as revoked, still with status 200 and
  // signed_in false.
  return server::http::Response::json(200,
                                      nlohmann::json{{"revoked", revoked}, {"signed_in", false}});
}

server::http::Response post_login_continue(server::AppState& state, server::http::Request&) {
  // Throws when the login is refused, so the marker below is not set in that case.
  arena_link::check_login(state.context);
  arena::set_app_session(state.context.config(), true);
  return server::http::Response::json(200, nlohmann::json{{"app_session", true}});
}

server::http::Response post_login_email(server::AppState& state, server::http::Request& request) {
  const server::Email body = server::http::read_json_body<server::Email>(request);
  const arena::ArenaClient client = arena_link::service_client(state.context);
  const std::string address = text::to_lower(text::trim(body.email));
  try {
    return server::http::Response::json(200, arena::register_email(client, address));
  } catch (const std::exception& e) {
    throw refused(e);
  }
}

server::http::Response post_login_verify(server::AppState& state, server::http::Request& request) {
  const server::Code body = server::http::read_json_body<server::Code>(request);
  const arena::ArenaClient client = arena_link::service_client(state.context);
  try {
    // The code alone is enough, since post_login_email left the address pending.
    return server::http::Response::json(200, arena::verify_email(client, body.code));
  } catch (const std::exception& e) {
    throw refused(e);
  }
}

}  // namespace pxk::arena_api
