#pragma once
// What outgoing HTTP takes from the configuration: the trusted CA file and the proxy variables of
// the environment (read once into the Config; see net/proxy.hpp for how they are applied).

#include <map>
#include <optional>
#include <string>

namespace pxk::net {

// The environment variables the proxy choice reads, lower-case forms first.
inline constexpr const char* kProxyVariables[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                                  "HTTPS_PROXY", "all_proxy",  "ALL_PROXY",
                                                  "no_proxy",    "NO_PROXY"};

struct Settings {
  // PXK_CA_BUNDLE when set and not empty: a PEM file trusted in place of the system's store.
  std::optional<std::string> ca_bundle;
  // The kProxyVariables that are set, by name (empty values included).
  std::map<std::string, std::string> proxy_variables;
};

}  // namespace pxk::net
