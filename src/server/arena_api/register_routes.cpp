/*
 * Closes a session's plan in the local services list, either by adding the server it set up or by
 * applying what it removed. Both handlers look up the plan by the session id in the path, let the
 * deployment engine change the list, then leave a note in the conversation and answer. The list is
 * changed before the note is written, so a failure at the note does not undo the change.
 */
#include "server/arena_api/register_routes.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/json/members.hpp"
#include "common/text.hpp"
#include "core/arena/session_store.hpp"
#include "core/deploy/register.hpp"
#include "core/deploy/verify.hpp"
#include "server/api_error.hpp"
#include "server/arena_api/deployment_record.hpp"
#include "server/arena_link/session_reply.hpp"
#include "server/conversations/interface_events.hpp"

namespace pxk::arena_api {

namespace {

std::string text_or_empty(const nlohmann::json& plan, const char* key) {
  // A missing or non-text member becomes "" and is passed on to register_service instead of being
  // refused here.
  return json::text_member(plan, key).value_or("");
}

// Whether the server answers GET {base_url}/models with a 2xx status within the window.
bool answers_models(const Context& context, const Deployment& entry) {
  try {
    // wait_ready reports failure by throwing, and an Error of whatever cause is read as "not
    // running". The window also limits how long the request is held up by a silent server.
    deploy::verify::wait_ready(context, entry.base_url + "/models", entry.api_key,
                               kRegisterReadyWindow);
    return true;
  } catch (const Error&) {
    return false;
  }
}

// The engine's failures as the routes answer them: 400 with the error chain text.
template <class F>
auto or_bad_request(F&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    throw server::ApiError(400, e.what());
  }
}

}  // namespace

server::http::Response post_register(server::AppState& state, server::http::Request& request) {
  const std::string& sid = request.param("sid");
  const std::optional<nlohmann::json> plan = arena_link::plan_for_session(state, sid);
  if (!plan) {
    std::string message = "会话 ";
    message += sid;
    message += " 还没有方案";
    throw server::ApiError(404, std::move(message));
  }
  const std::string engine = text_or_empty(*plan, "engine");
  const std::string model = text_or_empty(*plan, "model");
  const nlohmann::json endpoint = json::member(*plan, "endpoint");
  nlohmann::json record = deployment_record(state, sid, *plan);
  const Config& config = state.context.config();
  const Deployment entry = or_bad_request([&] {
    // The lambda runs once, inside or_bad_request, so the record can be moved out of the enclosing
    // function.
    return deploy::register_service(config, engine, model, endpoint, sid, std::move(record));
  });

  // Asked after the entry is stored: a server that is still starting stays registered and is
  // answered with running false, not with an error.
  const bool running = answers_models(state.context, entry);
  std::string note = "all plan steps done; service registered at ";
  note += entry.base_url;
  note += " (model ";
  note += entry.served_model;
  note += "), responding: ";
  note += running ? "true" : "false";
  server::conversations::note_interface_event(state, sid, std::move(note));
  return server::http::Response::json(
      200, nlohmann::json{{"deployment", entry.to_json()}, {"running", running}});
}

server::http::Response post_removed(server::AppState& state, server::http::Request& request) {
  const std::string& sid = request.param("sid");
  const Config& config = state.context.config();
  const std::optional<arena::SessionRecord> record = arena::load_session(config, sid);
  const nlohmann::json current =
      record ? json::member(*record, "current_state") : nlohmann::json();
  // Without a stored record, current is null and has no text purpose. An empty optional differs
  // from "remove", so an unknown session gets the same 400 as one with another purpose.
  if (json::text_member(current, "purpose") != "remove") {
    std::string message = "会话 ";
    message += sid;
    message += " 不是移除对话";
    throw server::ApiError(400, std::move(message));
  }
  const nlohmann::json plan =
      arena_link::plan_for_session(state, sid).value_or(json::member(current, "plan"));
  const nlohmann::json removes = json::member(plan, "removes");
  std::vector<nlohmann::json> items;
  // A removes member that is missing or not an array leaves items empty; apply_removal is still
  // called with the empty list.
  if (removes.is_array()) items.assign(removes.begin(), removes.end());
  const std::vector<std::string> removed =
      or_bad_request([&] { return deploy::apply_removal(config, items); });

  std::string note = "all removal steps done; removed from the local services list: ";
  // An empty result is a success, as items can go while their service stays listed. With two names
  // a and b the note ends in "a, b".
  note += removed.empty() ? "none (the services stay, without the removed items)"
                          : text::join(removed, ", ");
  server::conversations::note_interface_event(state, sid, std::move(note));
  return server::http::Response::json(200, nlohmann::json{{"removed_from_list", removed}});
}

}  // namespace pxk::arena_api
