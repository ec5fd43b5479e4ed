#pragma once
// The few facts about an address that decide where a secret may go and what may be probed.

#include <string_view>

namespace pxk::net {

// The host of an "http://" or "https://" address (scheme in any letter case), the brackets of an
// IPv6 literal removed; empty for any other address and for one with user information ("@").
std::string_view http_host(std::string_view url);

// True for a host on this machine's loopback: "localhost" (any letter case), an IPv4 address of
// 127.0.0.0/8 in dotted-decimal form, and "::1".
bool is_loopback_host(std::string_view host);

}  // namespace pxk::net
