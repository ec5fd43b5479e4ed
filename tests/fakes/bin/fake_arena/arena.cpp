/*
 * Holds the steps the Arena handlers share: reading a body as an object, offering the call to the
 * script, checking the bearer token and approving device logins. Handlers call scripted() first
 * and return at once when it gives true; otherwise they write their own answer and add the reply's
 * headers. The helpers authorized() and approve() lock `mu_` themselves, and it is not recursive,
 * so they must be called without it held.
 */
#include "arena.hpp"

namespace pxk::fakes::arena {

using nlohmann::json;

json body_object(const Call& call) {
  json j = json::parse(call.req.body, nullptr, /*allow_exceptions=*/false);
  return j.is_object() ? j : json::object();
}

std::string origin_of(const Call& call) {
  return "http://" + call.req.get_header_value("Host");
}

bool Arena::scripted(Call& call, const std::string& endpoint, json& reply, json decoded) {
  decoded["endpoint"] = endpoint;
  const json rpc_id = decoded.value("rpc_id", json());
  service_.note(call, std::move(decoded));
  reply = service_.script().next_reply(endpoint);
  // "rpc_error" is a shorthand that becomes a full JSON-RPC body with the caller's id. An explicit
  // "body" or "text" wins over it.
  if (reply.is_object() && reply.contains("rpc_error") && !reply.contains("body") &&
      !reply.contains("text")) {
    reply["body"] = {{"jsonrpc", "2.0"}, {"id", rpc_id}, {"error", reply["rpc_error"]}};
  }
  service_.pause(reply);
  if (!FakeService::answers(reply)) return false;
  FakeService::write(reply, call.res);
  return true;
}

std::string Arena::token() const {
  const json t = service_.script().setting("token");
  return t.is_string() ? t.get<std::string>() : "arena-token-1";
}

bool Arena::authorized(const Call& call) const {
  const std::string expected = "Bearer " + token();
  std::lock_guard lock(mu_);
  return !revoked_ && call.req.get_header_value("Authorization") == expected;
}

int Arena::approve(const std::string& user_code) {
  std::lock_guard lock(mu_);
  int n = 0;
  for (auto& [code, device] : devices_) {
    // Logins already approved are skipped and not counted, so approving the same code twice
    // returns 0 the second time.
    if (device.approved || (!user_code.empty() && device.user_code != user_code)) continue;
    device.approved = true;
    ++n;
  }
  return n;
}

}  // namespace pxk::fakes::arena
