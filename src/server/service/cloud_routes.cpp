/*
 * Answers two requests about the plan's online model, looking up the service key afresh for each.
 * The account view treats a missing key, a missing cloud section and a failed listing as ordinary
 * states and writes null for them. The chat cannot go on without the first two, so it stops with
 * an ApiError whose status tells the cases apart.
 */
#include "server/service/cloud_routes.hpp"

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/text.hpp"
#include "core/cloud/endpoint.hpp"
#include "core/cloud/service.hpp"
#include "server/api_error.hpp"
#include "server/arena_link/login_check.hpp"
#include "server/http/body.hpp"
#include "server/request_bodies.hpp"
#include "server/state_handler.hpp"

namespace pxk::server::service {

using nlohmann::json;

http::Response get_cloud_account(const AppState& state) {
  const Plan& plan = state.plan;
  const std::optional<cloud::ServiceKey> key = cloud::service_key(state.context.config(), plan);
  // A default-constructed value is JSON null, so this is already the answer when the listing is
  // not tried.
  json models;
  if (key && plan.cloud) {
    try {
      models = cloud::list_models(state.context, *plan.cloud, key->key);
    } catch (const std::exception&) {
      models = nullptr;  // the account answer reports no failure of the listing
    }
  }
  return http::Response::json(200, json{{"cloud", plan.cloud ? plan.cloud->to_json() : json()},
                                        {"key_source", key ? json(key->source) : json()},
                                        {"models", std::move(models)},
                                        {"signed_in", key.has_value()}});
}

http::Response post_cloud_chat(const AppState& state, http::Request& request) {
  const CloudChat body = http::read_json_body<CloudChat>(request);
  arena_link::check_login(state.context);
  const Plan& plan = state.plan;
  if (!plan.cloud) throw ApiError(400, "方案里没有在线服务配置");
  const std::optional<cloud::ServiceKey> key = cloud::service_key(state.context.config(), plan);
  if (!key) throw ApiError(401, "请先登录");

  // A long message is shortened, not refused, and the reply does not mention it: 9000 characters
  // go out as 8000.
  const std::string message(text::cut_chars(body.message, kCloudMessageChars));
  // Only an absent model falls back to the plan's; an empty text counts as given and is passed on.
  const std::string model = body.model ? *body.model : plan.cloud->assistant_model;
  std::string reply;
  try {
    reply = cloud::ask(state.context, *plan.cloud, key->key, model, message, kCloudChatTokens);
  } catch (const Error& e) {
    throw ApiError(502, e.joined());
  }
  return http::Response::json(200, json{{"model", model}, {"reply", reply}});
}

http::Routes cloud_routes(const std::shared_ptr<AppState>& state) {
  http::Routes routes;
  routes.get("/api/v1/cloud/account", on(state, get_cloud_account));
  routes.post("/api/v1/cloud/chat", on(state, post_cloud_chat));
  return routes;
}

}  // namespace pxk::server::service
