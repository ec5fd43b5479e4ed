#pragma once
// The platform's own proxy setting for the current user, used when the environment names none.

#include <optional>

#include "core/net/proxy.hpp"

namespace pxk::net {

// Windows: the Internet Settings proxy of the current user, when one is switched on. POSIX has no
// such setting beyond the environment: always none.
std::optional<PlatformProxySetting> system_proxy_setting();

}  // namespace pxk::net
