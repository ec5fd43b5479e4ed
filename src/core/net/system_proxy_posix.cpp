/*
 * Reports no platform setting, so only the environment can name a proxy.
 */
#include "core/net/system_proxy.hpp"

namespace pxk::net {

std::optional<PlatformProxySetting> system_proxy_setting() { return std::nullopt; }

}  // namespace pxk::net
