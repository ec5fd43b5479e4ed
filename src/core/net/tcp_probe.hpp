#pragma once
// A bare TCP reachability test: resolve, connect, close. No byte is sent.

#include <chrono>
#include <cstdint>
#include <string>

namespace pxk::net {

// Resolves `host` with `port` through the system resolver and tries to open a TCP connection to
// the first address, then (when that fails) to the second, each within `limit`; further addresses
// are never tried. True when a connection completed (it is closed at once). Never throws.
bool tcp_reachable(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit);

}  // namespace pxk::net
