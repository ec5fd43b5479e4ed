#pragma once
// The handle of every Pexara Arena call: the checked agent address and the HTTP client used for
// it, built afresh for each operation that talks to the service, and the two JSON exchanges the
// REST calls are made of.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/context.hpp"
#include "core/net/http_client.hpp"

namespace pxk::arena {

// The time limit of every Pexara Arena request (connection, request and the whole answer).
inline constexpr std::chrono::seconds kRequestLimit{60};

class ArenaClient {
 public:
  // Takes the configured agent URL (Config::agent_url) when the address rule accepts it
  // (check_agent_url) and builds its HTTP client (net::http_client: the product's user agent, a
  // 15 s connect limit) with kRequestLimit per request, the configured proxy settings and CA
  // bundle. Throws the address error or the HTTP library's own error. No I/O.
  explicit ArenaClient(Context context);

  // The A2A endpoint, without trailing "/".
  const std::string& agent_url() const { return agent_url_; }
  // The base of the device endpoints: scheme and host of the agent URL (service_origin).
  std::string origin() const;

  // The configuration, clock and stop token the client was built with; every request and wait
  // made through the client honours the stop token.
  const Context& context() const { return context_; }
  const Config& config() const { return context_.config(); }
  const net::HttpClient& http() const { return http_; }

 private:
  Context context_;
  std::string agent_url_;
  net::HttpClient http_;
};

// An answer of the service: its status and its body read as JSON (null when the body is not
// JSON or cannot be read).
struct JsonAnswer {
  uint16_t status = 0;
  nlohmann::json body;
};

// Sends `request` under the client's stop token, with "Authorization: Bearer <token>" only when a
// token is given, and returns the response whatever its status. A request that cannot be sent or
// gets no answer in time throws "连不上 Pexara Arena" over the HTTP client's error (whose kind it
// keeps); what the request's own callbacks throw passes unchanged.
net::Response send_request(const ArenaClient& client, net::Request request,
                           const std::optional<std::string>& token);

// POSTs `body` (keys in byte order, compact) to `url` as application/json, with
// "Authorization: Bearer <token>" only when a token is given. Every status is returned; judging
// it is the caller's task. A request that cannot be sent or gets no answer in time throws
// "连不上 Pexara Arena" over the HTTP client's error (whose kind it keeps).
JsonAnswer post_json(const ArenaClient& client, const std::string& url, const nlohmann::json& body,
                     const std::optional<std::string>& token);

// GET `url` with the Bearer token; answers and failures as post_json.
JsonAnswer get_json(const ArenaClient& client, const std::string& url, const std::string& token);

}  // namespace pxk::arena
