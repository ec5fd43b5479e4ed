#pragma once
// The recorded deployments seen from outside: which of them answer now.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/state.hpp"

namespace pxk::deploy {

// Loads state.json (its error passes unchanged) and asks each deployment, one after another in
// stored order, GET "{base_url}/models" (Bearer `api_key` when recorded) until a 2xx answer or
// 2 s, no request outlasting them: `running` tells whether one came. Only a base URL on this
// machine (a loopback host or 0.0.0.0) is asked; any other is not running and gets no request.
// Writes nothing. The context's clock paces the polls.
std::vector<DeploymentStatus> status(const Context& ctx);

}  // namespace pxk::deploy
