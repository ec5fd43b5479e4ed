/*
 * Chooses the chat model endpoint, the key that goes with it and the HTTP client to reach it.
 * resolve_chat_llm prefers the user's own settings and otherwise combines the plan's model with
 * service_key, which takes its candidate from cloud_api_key and holds back a login token that the
 * plan's address may not receive. llm_client is a separate step that looks only at the address.
 */
#include "core/cloud/endpoint.hpp"

#include "common/error.hpp"
#include "common/text.hpp"
#include "core/arena/config.hpp"
#include "core/net/clients.hpp"
#include "core/net/url.hpp"
#include "core/settings.hpp"

namespace pxk::cloud {

namespace {

bool loopback_address(std::string_view address) {
  return address.find("://127.0.0.1") != std::string_view::npos ||
         address.find("://localhost") != std::string_view::npos ||
         address.find("://[::1]") != std::string_view::npos;
}

// Where the Pexara Arena login token may be sent as a model key: https on the agent's own origin,
// or a loopback host.
bool may_receive_login_token(const Config& config, std::string_view url) {
  const std::string origin = arena::service_origin(config.agent_url);
  // The https test also rules out an empty origin, which would be a prefix of every address. The
  // character after the origin must be '/' or the end, so a longer host name or an added port that
  // merely begins with the same text does not match.
  if (origin.starts_with("https://") && url.starts_with(origin) &&
      (url.size() == origin.size() || url[origin.size()] == '/')) {
    return true;
  }
  return net::is_loopback_host(net::http_host(url));
}

}  // namespace

nlohmann::json LlmEndpoint::summary() const {
  return {{"base_url", base_url}, {"model", model}, {"source", source}};
}

void LlmEndpoint::authorize(net::Request& request) const {
  if (api_key.empty()) return;
  std::string authorization = "Bearer ";
  authorization += api_key;
  request.headers.push_back({"Authorization", std::move(authorization)});
}

std::optional<std::pair<std::string, bool>> cloud_api_key(const Config& config) {
  if (config.rc_key) return std::pair{*config.rc_key, false};
  if (auto token = arena::token(config)) return std::pair{std::move(*token), true};
  return std::nullopt;
}

std::optional<ServiceKey> service_key(const Config& config, const Plan& plan) {
  const auto key = cloud_api_key(config);
  if (!key) return std::nullopt;
  const bool is_login_token = key->second;
  // Only the login token is tied to an address; a key from the configuration passes for any plan.
  if (is_login_token && plan.cloud && !may_receive_login_token(config, plan.cloud->base_url)) {
    return std::nullopt;
  }
  return ServiceKey{key->first, is_login_token ? "arena" : "env"};
}

LlmEndpoint resolve_chat_llm(const Config& config, const Plan& plan) {
  if (const auto own = Settings::load(config).agent_llm) {
    std::string base_url(text::trim(own->base_url));
    const std::string model(text::trim(own->model));
    // Both values are needed: with an address but a blank model, the choice falls through to the
    // plan's model.
    if (!base_url.empty() && !model.empty()) {
      while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
      return {std::move(base_url), model, own->api_key, "byok"};
    }
  }
  if (!plan.cloud) throw Error("方案里没有在线模型配置");
  const std::optional<ServiceKey> key = service_key(config, plan);
  // No key here means either that there is none at all or that the login token may not go to the
  // plan's address.
  if (!key) throw Error("还没有登录 Pexara Arena");
  // The source is "arena" even when the key came from the configuration, because it names the
  // endpoint and not the origin of the key.
  return {plan.cloud->base_url, plan.cloud->assistant_model, key->key, "arena"};
}

net::HttpClient llm_client(const Config& config, std::string_view address,
                           std::chrono::milliseconds total) {
  if (!loopback_address(address)) return net::http_client(config.net, total);
  net::ClientOptions options;
  options.user_agent = false;
  options.connect_timeout = std::chrono::seconds(5);
  options.total_timeout = total;
  // A proxy would resolve a loopback address to its own machine, not to this one.
  options.proxy = net::ProxyMode::None;
  options.settings = config.net;
  return net::HttpClient(std::move(options));
}

}  // namespace pxk::cloud
