#pragma once
// Which OpenAI-compatible chat model the program calls (the assistant, its connection test, the
// deploy diagnosis) and the HTTP client for it. Nothing is cached: every choice reads
// settings.json afresh.

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/context.hpp"
#include "core/net/http_client.hpp"
#include "core/plan.hpp"

namespace pxk::cloud {

struct LlmEndpoint {
  std::string base_url;  // the chat request goes to base_url + "/chat/completions"
  std::string model;
  std::string api_key;  // empty: no Authorization header
  std::string source;   // "byok" (the user's own endpoint) or "arena" (the service's model)

  // {base_url, model, source}: never the key.
  nlohmann::json summary() const;
  // Adds "Authorization: Bearer <key>" to a request to the endpoint; nothing for an empty key.
  void authorize(net::Request& request) const;
};

// The key for the online model endpoint: PXK_RC_KEY trimmed when not blank (flag false), else the
// Pexara Arena login token (arena::token; flag true), else none. Never fails.
std::optional<std::pair<std::string, bool>> cloud_api_key(const Config& config);

// The key for the plan's online model and where it comes from: PXK_RC_KEY ("env"), else the
// Pexara Arena login token ("arena") — the login token only when the plan has no online model or
// its address is https on the Arena service's own origin (that of the agent URL) or a loopback
// address (127.0.0.1, localhost, ::1): the login token is never sent anywhere else. None
// otherwise. No network, no failure.
struct ServiceKey {
  std::string key;
  std::string source;
};
std::optional<ServiceKey> service_key(const Config& config, const Plan& plan);

// The user's own endpoint from settings.json when its address and model are not blank ("byok":
// both trimmed, every trailing "/" removed, the key as stored); else the plan's online model with
// the service key ("arena", service_key). Fails with "方案里没有在线模型配置" for a plan without one,
// and with "还没有登录 Pexara Arena" when service_key gives none.
LlmEndpoint resolve_chat_llm(const Config& config, const Plan& plan);

// The client for calls to `address` with `total` for a whole request. An address containing
// "://127.0.0.1", "://localhost" or "://[::1]" is reached without any proxy, without a user agent
// and with a 5 s connect limit; any other like every remote call (15 s). Throws the client's
// build error.
net::HttpClient llm_client(const Config& config, std::string_view address,
                           std::chrono::milliseconds total);

}  // namespace pxk::cloud
