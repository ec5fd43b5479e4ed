#pragma once
// The HTTP clients the program builds. Each fails with the library's error when it cannot be built.

#include <chrono>
#include <optional>

#include "core/net/http_client.hpp"

namespace pxk::net {

// Ordinary remote requests: the product's user agent, a 15 s connect limit, `total` for the whole
// request (connection, request and the whole response body), the proxy settings of `settings` and
// the system, its CA bundle, and at most 10 redirects.
HttpClient http_client(const Settings& settings, std::chrono::milliseconds total);

// Large downloads: as http_client, with a 20 s connect limit and no total limit. A transfer slower
// than `stall` (by default less than 1 byte a second for kDownloadStall) fails like a broken
// connection.
inline constexpr std::chrono::seconds kDownloadStall{60};
HttpClient download_client(const Settings& settings, LowSpeedLimit stall = {1, kDownloadStall});

// Calls to a local model server: no proxy at all, no user agent, no redirects followed, the given
// limits (none: no limit), and no connection kept: each request closes its own. Such a server is
// started, ended and started again on one port; a connection that it closed first would stay in
// TIME_WAIT on that port for a minute and keep a restarted server that sets SO_REUSEPORT alone
// (cpp-httplib's default) from binding it. A connection over loopback costs next to nothing.
HttpClient local_client(std::optional<std::chrono::milliseconds> total,
                        std::optional<std::chrono::milliseconds> connect = std::nullopt);

}  // namespace pxk::net
