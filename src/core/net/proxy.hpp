#pragma once
// Which proxy a request of a ProxyMode::System client goes through. Portable: the environment and
// the platform's setting are passed in, so the rules are tested on every platform.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pxk::net {

// Hosts that never go through a proxy, whatever the settings say.
inline constexpr std::string_view kLoopbackNoProxy = "127.0.0.1,localhost,::1";

// The proxy of one request in libcurl's terms.
struct ProxyChoice {
  std::string proxy;     // CURLOPT_PROXY; empty: no proxy
  std::string no_proxy;  // CURLOPT_NOPROXY; "*" bypasses every host
};

// A proxy setting as the platform keeps it (Windows Internet Settings): `proxy` is either one
// "host:port" for every scheme or a list "http=host:port;https=host:port"; `bypass` is a list of
// host patterns separated by ';' or white space ("<local>", "*.corp.example").
struct PlatformProxySetting {
  std::string proxy;
  std::string bypass;
};

// Reads one proxy variable; none when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The proxy for `url` (its scheme picks the variables): https_proxy, HTTPS_PROXY for https;
// http_proxy, HTTP_PROXY for http; then all_proxy, ALL_PROXY; then the platform setting. Empty
// variables count as unset. no_proxy (else NO_PROXY) and, for the platform proxy, its bypass
// list are honoured; the loopback hosts are always exempt.
ProxyChoice choose_proxy(std::string_view url, const EnvLookup& env,
                         const std::optional<PlatformProxySetting>& platform);

}  // namespace pxk::net
