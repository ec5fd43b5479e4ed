#pragma once
// The machine profile that travels with every action: taken afresh for each one (the PC may have
// changed since the last), never cached.

#include "core/arena/machine_profile.hpp"
#include "server/app_state.hpp"

namespace pxk::arena_link {

// Runs the state's hardware probe, then builds the machine profile from its answer and the
// state's plan. A failed probe throws server::ApiError 500 with the error chain text.
arena::MachineProfile fresh_profile(server::AppState& state);

}  // namespace pxk::arena_link
