/*
 * Sends every request of the client through one function and reads the answers as JSON. post_json
 * and get_json fill in a request and hand it to exchange, which calls send_request and pairs the
 * status with the parsed body. send_request alone adds the Bearer token and the stop token and
 * wraps transport errors, so a caller that needs the raw response gets the same treatment.
 */
#include "core/arena/client.hpp"

#include "common/error.hpp"
#include "common/json/record.hpp"
#include "core/arena/config.hpp"
#include "core/net/clients.hpp"

namespace pxk::arena {
namespace {

// Hands its argument back so that the address rule can run inside the constructor's initialiser
// list; a refused address throws before the HTTP client is built.
const std::string& checked(const std::string& agent_url) {
  check_agent_url(agent_url);
  return agent_url;
}

nlohmann::json body_as_json(const std::string& body) {
  try {
    return json::read_value(body);
  } catch (const Error&) {
    // An answer that is not JSON, such as a proxy's HTML page, still reaches the caller with its
    // status.
    return nullptr;
  }
}

JsonAnswer exchange(const ArenaClient& client, net::Request request,
                    const std::optional<std::string>& token) {
  const net::Response response = send_request(client, std::move(request), token);
  return {static_cast<uint16_t>(response.status), body_as_json(response.body)};
}

}  // namespace

net::Response send_request(const ArenaClient& client, net::Request request,
                           const std::optional<std::string>& token) {
  if (token) request.headers.push_back({"Authorization", "Bearer " + *token});
  request.stop = client.context().stop();
  try {
    return client.http().send(request);
  } catch (const net::HttpError& e) {
    throw Error("连不上 Pexara Arena", e);
  }
}

// The later initialisers read context_ because the parameter has been moved from, so context_ must
// stay declared before agent_url_ and http_.
ArenaClient::ArenaClient(Context context)
    : context_(std::move(context)),
      agent_url_(checked(context_.config().agent_url)),
      http_(net::http_client(context_.config().net, kRequestLimit)) {}

std::string ArenaClient::origin() const {
  return service_origin(agent_url_);
}

JsonAnswer post_json(const ArenaClient& client, const std::string& url, const nlohmann::json& body,
                     const std::optional<std::string>& token) {
  net::Request request;
  request.method = "POST";
  request.url = url;
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = json::compact(body);
  return exchange(client, std::move(request), token);
}

JsonAnswer get_json(const ArenaClient& client, const std::string& url, const std::string& token) {
  net::Request request;
  request.url = url;
  return exchange(client, std::move(request), token);
}

}  // namespace pxk::arena
