#include "server/arena_api/action_routes.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/members.hpp"
#include "common/json/record.hpp"
#include "common/text.hpp"
#include "core/arena/actions.hpp"
#include "core/arena/redact.hpp"
#include "core/settings.hpp"
#include "server/arena_api/error_status.hpp"
#include "server/arena_api/login_check.hpp"
#include "server/arena_api/profile.hpp"
#include "server/arena_api/session_reply.hpp"
#include "server/http/body.hpp"
#include "server/request_bodies.hpp"

namespace pxk::arena_api {

namespace {

// The byte bounds of the texts only these routes send.
constexpr size_t kGuidedNeedBytes = 2000;
constexpr size_t kChoiceBytes = 2000;

std::string masked(const server::AppState& state, std::string_view text, size_t max_bytes) {
  return arena::redact(text, max_bytes, state.context.config().user_name);
}

// The steps after the profile: the client (400), the send, then the reply view or the failure
// through error_status.
template <class Send>
server::http::Response reply_of(server::AppState& state, Send send) {
  const arena::ArenaClient client = service_client(state.context);
  arena::TaskReply reply;
  try {
    reply = send(client);
  } catch (const std::exception& e) {
    throw error_status(e);
  }
  return server::http::Response::json(200, session_reply(state, std::move(reply)));
}

// An action of this PC's own in `session` (none: a new one).
server::http::Response send(server::AppState& state, const std::optional<std::string>& session,
                            const nlohmann::json& action) {
  return reply_of(state, [&](const arena::ArenaClient& client) {
    return arena::send_action(client, action, session);
  });
}

bool ascii_blank(std::string_view body) {
  return body.find_first_not_of(" \t\n\f\r") == std::string_view::npos;
}

// The need of a guided body: none for a blank body or a value without a text `need`.
std::optional<std::string> guided_need(std::string_view body) {
  if (ascii_blank(body)) return std::nullopt;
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

server::http::Response post_ask(server::AppState& state, server::http::Request& request) {
  const server::Question body = server::http::read_json_body<server::Question>(request);
  const nlohmann::json action = {{"action", "ask"},
                                 {"language", settings::language(state.context.config())},
                                 {"profile", fresh_profile(state)},
                                 {"question", masked(state, body.question, arena::kQuestionBytes)}};
  return send(state, std::nullopt, action);
}

server::http::Response post_sessions(server::AppState& state, server::http::Request& request) {
  const server::Need body = server::http::read_json_body<server::Need>(request);
  if (text::is_blank(body.need)) throw server::ApiError(400, "need 不能为空");
  const nlohmann::json profile = fresh_profile(state);
  return reply_of(state, [&](const arena::ArenaClient& client) {
    return arena::start_session(client, profile, body.need);
  });
}

server::http::Response post_guided(server::AppState& state, server::http::Request& request) {
  const std::optional<std::string> need = guided_need(server::http::read_body(request));
  nlohmann::json action = {{"action", "start"},
                           {"guided", true},
                           {"language", settings::language(state.context.config())},
                           {"profile", fresh_profile(state)}};
  if (need) {
    const std::string_view trimmed = text::trim(*need);
    if (!trimmed.empty()) action["need"] = masked(state, trimmed, kGuidedNeedBytes);
  }
  return send(state, std::nullopt, action);
}

server::http::Response post_answer(server::AppState& state, server::http::Request& request) {
  const server::Text body = server::http::read_json_body<server::Text>(request);
  const nlohmann::json profile = fresh_profile(state);
  return reply_of(state, [&](const arena::ArenaClient& client) {
    return arena::answer(client, request.param("sid"), profile, body.text);
  });
}

server::http::Response post_choose(server::AppState& state, server::http::Request& request) {
  const server::Choice body = server::http::read_json_body<server::Choice>(request);
  if (text::is_blank(body.choice)) throw server::ApiError(400, "choice 不能为空");
  const nlohmann::json action = {{"action", "choose"},
                                 {"choice", masked(state, body.choice, kChoiceBytes)},
                                 {"profile", fresh_profile(state)},
                                 {"stage", body.stage}};
  return send(state, request.param("sid"), action);
}

}  // namespace pxk::arena_api
