/*
 * Reports no system proxy setting on POSIX, without looking anything up.
 */
#include "core/platform/system_proxy.hpp"

namespace pxk::platform {

std::optional<net::PlatformProxySetting> system_proxy_setting() { return std::nullopt; }

}  // namespace pxk::platform
