#include "core/deploy/status.hpp"

#include <chrono>

#include "core/deploy/verify.hpp"

namespace pxk::deploy {

namespace {

// How long each deployment may take to answer before it counts as not running.
constexpr std::chrono::seconds kStatusLimit{2};

}  // namespace

std::vector<DeploymentStatus> status(const Context& ctx) {
  const State state = State::load(ctx.config());
  std::vector<DeploymentStatus> out;
  out.reserve(state.deployments.size());
  for (const Deployment& d : state.deployments) {
    bool running = true;
    try {
      verify::wait_ready(ctx, d.base_url + "/models", d.api_key, kStatusLimit);
    } catch (const std::exception&) {
      running = false;  // why it did not answer is not part of the status
    }
    out.push_back({d, running});
  }
  return out;
}

}  // namespace pxk::deploy
