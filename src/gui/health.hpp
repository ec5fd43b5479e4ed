#pragma once
// Whether a service that daemon.json names is alive: its health route answers as the service
// does, and its recorded process still runs.

#include <chrono>
#include <string>

#include "common/discovery.hpp"

namespace pxk::gui {

// How long one health request may take.
inline constexpr std::chrono::milliseconds kHealthLimit{2000};

// GET {url}/api/v1/health, with no token, no proxy (neither the environment's nor the system's)
// and a fresh connection, the connection and the answer each within `limit`. True only for a 2xx
// answer whose body is a JSON object with `service` "PexaraLocalHelper" and `status` "ok": another
// program that now holds the port, or an answer without that body (a 204), is no service. `url`
// must be an address that service_port() admits; anything else is false. Never throws.
bool check_health(const std::string& url, std::chrono::milliseconds limit = kHealthLimit);

// The record's process is still running, and check_health of its url.
bool is_live(const discovery::Discovery& service, std::chrono::milliseconds limit = kHealthLimit);

}  // namespace pxk::gui
