#pragma once
// The login with a device code: the service hands out a code, the user approves it in a browser
// with GitHub, and the client polls until the service gives the token.

#include <nlohmann/json.hpp>

#include "core/arena/account.hpp"
#include "core/arena/client.hpp"
#include "core/context.hpp"

namespace pxk::arena {

// The defaults of a start answer that gives no usable limit or interval.
inline constexpr std::chrono::seconds kDefaultExpiry{600};
inline constexpr std::chrono::seconds kDefaultInterval{3};

// POSTs {"install_id": a fresh new_id, "label": "Pexara Deploy Helper"} to
// <origin>/api/device/start, with the held token when there is one. Returns the service's answer
// (device_code, user_code, verification_uri …). Throws "Pexara Arena 设备授权失败：HTTP {status}"
// for an answer outside 2xx, and "连不上 Pexara Arena" when the service cannot be reached.
nlohmann::json start_device_login(const ArenaClient& client);

// Polls <origin>/api/device/token with the start answer's device_code until the user approved
// (2xx), refused (another status than 428) or the code expired. The limit is the start answer's
// expires_in and the pause its interval (0 counts as 1), each only when it is a non-negative
// integer (else kDefaultExpiry and kDefaultInterval); every wait goes through the client's clock
// and ends early on its stop token ("request cancelled").
// On approval it saves new credentials (the answer's token and install_id, account true; nothing
// else is kept) and returns device_me with them. A 2xx answer without a text token is a failure
// that leaves `arena.json` as it was; so is every other way the wait ends.
ArenaStatus wait_device_token(const ArenaClient& client, const nlohmann::json& start);

// The background poll of a device login that the local service started: builds its own client
// under `context`, waits as wait_device_token, and turns the app-session marker on when the login
// succeeded. Every failure ends it silently. Never throws.
void poll_device_token(const Context& context, const nlohmann::json& start);

}  // namespace pxk::arena
