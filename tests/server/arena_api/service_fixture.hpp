#pragma once
// The online-agent routes of the real route table, called in memory, in front of a fake Pexara
// Arena: the state is made on the first call from the configuration as the test left it.

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "server/app_state.hpp"
#include "server/http/test_request.hpp"
#include "server/service/routes.hpp"
#include "support/arena_fixture.hpp"

namespace pxk::server::testing {

class ArenaRoutesTest : public pxk::testing::ArenaTest {
 protected:
  explicit ArenaRoutesTest(const nlohmann::json& script = nlohmann::json::object())
      : ArenaTest(script) {}

  AppState& state() {
    if (!state_) {
      state_ = std::make_shared<AppState>(
          pxk::testing::test_context(config, state_clock ? *state_clock : clock), Plan{},
          std::string(48, 't'));
      router_ = std::make_unique<http::Router>(service::build_router(state_));
    }
    return *state_;
  }

  // One request with the service's token; `body` sent as application/json unless
  // `content_type` says otherwise ("" for none).
  http::Response call(const std::string& method, const std::string& target,
                      const std::string& body = "",
                      const std::string& content_type = "application/json") {
    state();
    http::Headers headers = {{"Authorization", "Bearer " + state_->token}};
    if (!content_type.empty()) headers.emplace_back("Content-Type", content_type);
    auto request = http::testing::make_request(method, target, headers, body);
    return router_->dispatch(*request);
  }

  // The state as the route table holds it (made on first use like state()).
  const std::shared_ptr<AppState>& shared_state() {
    state();
    return state_;
  }

  void sign_in() { write_creds(creds_for(R"("token":")" + arena.token() + R"(","account":true)")); }

  std::filesystem::path marker() const { return config.data_home.path / "app-session"; }

  // The clock of the state's context when set before the first call (the fake clock otherwise):
  // a step run needs a real one.
  Clock* state_clock = nullptr;

 private:
  std::shared_ptr<AppState> state_;
  std::unique_ptr<http::Router> router_;
};

// Signed in at the fake, with a hardware probe that counts its runs.
class SignedInRoutesTest : public ArenaRoutesTest {
 protected:
  SignedInRoutesTest() {
    config.user_name = "tester";
    sign_in();
    state().probe = [this](const Config&) {
      ++probes;
      return hardware::HardwareProfile{};
    };
  }
  static nlohmann::json body_of(const http::Response& r) { return nlohmann::json::parse(r.body); }
  int probes = 0;
};

// A message for the fake's A2A endpoint with one data part naming `action`.
inline nlohmann::json a2a_message(const std::string& action) {
  return {{"messageId", "m-1"},
          {"parts", nlohmann::json::array({{{"data", {{"action", action}}}}})},
          {"role", "ROLE_USER"}};
}

}  // namespace pxk::server::testing
