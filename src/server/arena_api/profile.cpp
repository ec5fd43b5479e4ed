/*
 * Probes the hardware and combines the result with the configuration and the plan into the machine
 * profile. Only a failed probe becomes a 500 here; an exception from machine_profile passes on
 * unchanged.
 */
#include "server/arena_api/profile.hpp"

#include "server/api_error.hpp"

namespace pxk::arena_api {

arena::MachineProfile fresh_profile(server::AppState& state) {
  hardware::HardwareProfile hardware;
  try {
    hardware = state.probe(state.context.config());
  } catch (const std::exception& e) {
    throw server::ApiError::internal(e);
  }
  return arena::machine_profile(state.context.config(), hardware, state.plan);
}

server::http::Response get_profile(server::AppState& state, server::http::Request&) {
  return server::http::Response::json(200, fresh_profile(state));
}

}  // namespace pxk::arena_api
