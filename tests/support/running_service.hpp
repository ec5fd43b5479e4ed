#pragma once
// `pxk serve` as a child process of the test, in a data home of its own (the Pexara Arena login
// kept in its own folder beside it, no token and no service key unless the test passes them), and
// requests to it with its Bearer token. The service is asked to shut down at the end of the scope
// (and killed if it does not end).

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/discovery.hpp"
#include "support/files.hpp"
#include "support/run_pxk.hpp"
#include "support/scoped_env.hpp"

namespace pxk::testing {

class RunningService {
 public:
  // Starts `pxk <global_args…> serve --port <port>` with `env` over the defaults and waits until
  // it has published daemon.json. Throws when it does not come up.
  RunningService(uint16_t port, const std::vector<EnvVar>& env = {},
                 const std::vector<std::string>& global_args = {})
      : port_(port) {
    std::filesystem::create_directories(home());
    std::vector<EnvVar> all = {{"PXK_HOME", home().string()},
                               {"PEXARA_ARENA_CONFIG_DIR", (dir_.path() / "arena").string()},
                               {"PEXARA_ARENA_TOKEN", std::nullopt},
                               {"PXK_RC_KEY", std::nullopt}};
    all.insert(all.end(), env.begin(), env.end());  // a later one for a name wins
    std::vector<std::string> args = global_args;
    args.insert(args.end(), {"serve", "--port", std::to_string(port)});
    program_ = std::make_unique<RunningPxk>(args, all, dir_.path());
    if (!eventually([&] { return (record_ = discovery::read_discovery(home())).has_value(); })) {
      throw std::runtime_error("pxk serve did not start: " + program_->err());
    }
  }
  ~RunningService() {
    client().Post("/api/v1/shutdown");
    program_->wait_exit();
  }
  RunningService(const RunningService&) = delete;
  RunningService& operator=(const RunningService&) = delete;

  std::filesystem::path home() const { return dir_.path() / "home"; }
  const discovery::Discovery& record() const { return *record_; }

  // A client of the service that sends its token.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_bearer_token_auth(record_->token);
    c.set_read_timeout(30, 0);
    return c;
  }

 private:
  TempDir dir_;
  uint16_t port_;
  std::unique_ptr<RunningPxk> program_;
  std::optional<discovery::Discovery> record_;
};

}  // namespace pxk::testing
