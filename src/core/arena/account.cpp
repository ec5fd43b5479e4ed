/*
 * Checks the held token against the service and gives it up on sign-out. device_me makes the
 * request, and signed_in_me builds on it for callers that cannot go on without a login. sign_out
 * works on the stored credentials instead, asking for the revocation before it clears them.
 */
#include "core/arena/account.hpp"

#include "common/error.hpp"
#include "common/json/record.hpp"
#include "core/arena/config.hpp"
#include "core/arena/creds.hpp"
#include "core/net/http_status.hpp"

namespace pxk::arena {

nlohmann::json ArenaStatus::to_value() const {
  nlohmann::json j = {{"agent_url", agent_url}, {"signed_in", signed_in}};
  if (detail) j["detail"] = *detail;
  return j;
}

std::string ArenaStatus::to_pretty() const {
  // ordered_json keeps the order of insertion, where plain json would sort the keys.
  nlohmann::ordered_json j = {{"agent_url", agent_url}, {"signed_in", signed_in}};
  if (detail) j["detail"] = *detail;
  return json::pretty(j);
}

ArenaStatus device_me(const ArenaClient& client) {
  ArenaStatus status{client.agent_url(), false, std::nullopt};
  const std::optional<std::string> held = token(client);
  if (!held) return status;
  const JsonAnswer answer = get_json(client, client.origin() + "/api/device/me", *held);
  if (answer.status == 401) return status;
  status.signed_in = true;
  status.detail = answer.body;
  return status;
}

ArenaStatus signed_in_me(const ArenaClient& client) {
  if (!is_signed_in(client)) {
    throw Error("请先登录：运行 pxk login，在浏览器里用 GitHub 登录 Pexara Arena");
  }
  ArenaStatus status;
  try {
    status = device_me(client);
  } catch (const Error& e) {
    // A cancel must reach the caller; taken for an outage, it would let the command carry on with
    // the held token.
    if (e.is_cancelled()) throw;
    return {client.agent_url(), true, std::nullopt};
  }
  if (!status.signed_in) throw Error("登录已失效或设备已被吊销，请重新运行 pxk login");
  return status;
}

bool sign_out(const ArenaClient& client) {
  Creds creds = Creds::load_for(client.config(), client.agent_url());
  if (!creds.token || creds.token->empty()) return false;
  bool revoked = false;
  try {
    const JsonAnswer answer = post_json(client, client.origin() + "/api/device/revoke",
                                        nlohmann::json::object(), creds.token);
    // A 401 means the service no longer accepts the token, which is as good as revoked.
    revoked = net::is_success(answer.status) || answer.status == 401;
  } catch (const Error& e) {
    if (e.is_cancelled()) throw;
  }
  // Cleared only now because the request above needs the token, and cleared even when that request
  // failed. The save stands outside the try, so its errors reach the caller.
  creds.token.reset();
  creds.account.reset();
  Creds::save(client.config(), std::move(creds), client.agent_url());
  return revoked;
}

}  // namespace pxk::arena
