/*
 * Probes the hardware anew, then builds the profile from the answer; only a probe failure becomes
 * an ApiError here, while machine_profile's own exceptions pass unchanged.
 */
#include "server/arena_link/profile.hpp"

#include "server/api_error.hpp"

namespace pxk::arena_link {

arena::MachineProfile fresh_profile(server::AppState& state) {
  hardware::HardwareProfile hardware;
  try {
    hardware = state.probe(state.context.config());
  } catch (const std::exception& e) {
    throw server::ApiError::internal(e);
  }
  return arena::machine_profile(state.context.config(), hardware, state.plan);
}

}  // namespace pxk::arena_link
