#include "core/deploy/status.hpp"

#include <chrono>

#include "common/text.hpp"
#include "core/deploy/verify.hpp"
#include "core/net/url.hpp"

namespace pxk::deploy {

namespace {

// How long each deployment may take to answer before it counts as not running.
constexpr std::chrono::seconds kStatusLimit{2};

// Only a server on this machine is asked, and so only such a server is sent a recorded key:
// a record that names another host (a hand-edited state.json) is listed as not running.
bool probed_here(std::string_view base_url) {
  const std::string_view host = net::http_host(base_url);
  return net::is_loopback_host(host) || host == "0.0.0.0";
}

}  // namespace

std::vector<DeploymentStatus> status(const Context& ctx) {
  const State state = State::load(ctx.config());
  std::vector<DeploymentStatus> out;
  out.reserve(state.deployments.size());
  for (const Deployment& d : state.deployments) {
    bool running = probed_here(d.base_url);
    if (running) {
      try {
        verify::wait_ready(ctx, d.base_url + "/models", d.api_key, kStatusLimit);
      } catch (const std::exception&) {
        running = false;  // why it did not answer is not part of the status
      }
    }
    out.push_back({d, running});
  }
  return out;
}

}  // namespace pxk::deploy
