// A second process updating one state.json, for the test that two processes lose no change:
// `process_state_updater <home> <who>` adds and removes the entries "<who>-0" … "<who>-199" one
// after another under the state's lock, adding the keeper "<who>-kept-<i>" every 50th pass, as a
// second pxk process would.
#include <string>

#include "common/path_text.hpp"
#include "core/state.hpp"
#include "fakes/child/child.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args = pxk::fakes::child::arguments(argc, argv);
  if (args.size() != 2) return 2;
  pxk::Config config;
  config.data_home = {pxk::path_from_utf8(args[0]), pxk::data_home::Origin::env};
  const std::string& who = args[1];
  const auto entry = [](const std::string& framework, uint16_t port) {
    pxk::Deployment d;
    d.framework = framework;
    d.model = "qwen3.5-4b";
    d.port = port;
    d.pid = 4242;
    d.base_url = "http://127.0.0.1:" + std::to_string(port) + "/v1";
    return d;
  };
  for (int i = 0; i < 200; ++i) {
    const std::string fw = who + "-" + std::to_string(i);
    pxk::state::update(config, [&](pxk::State& s) { s.add_deployment(entry(fw, 1)); });
    pxk::state::update(config,
                       [&](pxk::State& s) { pxk::state::remove_framework(s.deployments, fw); });
    if (i % 50 == 0) {
      pxk::state::update(config, [&](pxk::State& s) {
        s.add_deployment(entry(who + "-kept-" + std::to_string(i), 2));
      });
    }
  }
  return 0;
}
