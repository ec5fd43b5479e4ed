#pragma once
// The login as Pexara Arena sees it: the token check against the service, the login requirement
// of the commands that need one, and the sign-out.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/arena/client.hpp"

namespace pxk::arena {

struct ArenaStatus {
  std::string agent_url;  // the agent URL of the client that asked
  bool signed_in = false;
  // The service's answer to the token check when it accepted the token (null when that answer
  // was not JSON); absent otherwise.
  std::optional<nlohmann::json> detail;

  // The service's form: a free-form object, keys in byte order, `detail` left out when absent.
  nlohmann::json to_value() const;
  // The console's form: keys in declared order (agent_url, signed_in, detail), indented by two
  // spaces, no final line feed.
  std::string to_pretty() const;
};

// Checks the token (require_token) at <origin>/api/device/me. Without a token: not signed in,
// nothing sent. 401: not signed in. Any other status: signed in, the answer as detail. Throws
// "连不上 Pexara Arena" when the service cannot be reached.
ArenaStatus device_me(const ArenaClient& client);

// The login requirement of the deploy and arena commands: throws "请先登录：…" without a token
// and "登录已失效或设备已被吊销，…" when the service rejects it. While the service cannot be
// reached a held token is enough: signed in, no detail.
ArenaStatus signed_in_me(const ArenaClient& client);

// Revokes the stored token (never PEXARA_ARENA_TOKEN) at <origin>/api/device/revoke and removes
// `token` and `account` from `arena.json`, keeping the other fields, whether or not the service
// could be reached. Returns whether the service revoked it (a 2xx or 401 answer). Without a
// stored token nothing is sent or written and the answer is false. Throws only a failed save.
bool sign_out(const ArenaClient& client);

}  // namespace pxk::arena
