#pragma once
// Step runs through the route table in front of the fake Pexara Arena, on the real clock (the
// runner waits on it), signed in, with a hardware probe that finds nothing, and one cached plan
// reply of session ctx-1 whose steps the test chooses. A step still running when the test ends (it
// failed half-way) is ended with its whole group.

#include <nlohmann/json.hpp>
#include <string>

#include "core/arena/task_reply.hpp"
#include "core/sha256.hpp"
#include "server/arena_api/service_fixture.hpp"
#include "server/arena_link/session_reply.hpp"
#include "server/conversations/conversation_store.hpp"
#include "support/child_groups.hpp"

namespace pxk::server::testing {

// An assistant conversation that follows session ctx-1, and what it holds now.
inline constexpr const char* kFollower = "ag-1-00000001";
inline void follow_session(AppState& state) {
  Session follower;
  follower.id = kFollower;
  follower.title = "t";
  follower.state.arena_sid = "ctx-1";
  conversations::save_conversation(state, follower);
}
inline Session follower(AppState& state) { return state.conversations.copy().at(kFollower); }

class StepRunTest : public ArenaRoutesTest {
 protected:
  StepRunTest() {
    state_clock = &system_clock();
    sign_in();
  }
  void TearDown() override { pxk::testing::end_child_groups(); }

  static nlohmann::json step(const std::string& id, const std::string& title,
                             const std::string& run) {
    return {{"id", id}, {"title", title}, {"run", run}, {"expect", ""}, {"needs_admin", false}};
  }
  // The state, made on the first call from the configuration as the test left it, with a hardware
  // probe that finds nothing.
  AppState& probed_state() {
    if (!probe_set_) {
      state().probe = [](const Config&) { return hardware::HardwareProfile{}; };
      probe_set_ = true;
    }
    return state();
  }
  // Caches a plan reply of ctx-1 with these steps (and these other plan members), in the
  // probed_state().
  void cache_plan(const nlohmann::json& steps, nlohmann::json plan = nlohmann::json::object()) {
    probed_state();
    plan["schema"] = "pexararun.plan/v1";
    plan["steps"] = steps;
    arena_link::session_reply(state(), arena::TaskReply{"ctx-1", "task-1", "completed", "", plan});
  }
  http::Response run(const std::string& step_id, const nlohmann::json& body) {
    return call("POST", "/api/v1/arena/sessions/ctx-1/steps/" + step_id + "/run", body.dump());
  }
  static nlohmann::json body_of(const http::Response& r) { return nlohmann::json::parse(r.body); }
  static std::string error_of(const http::Response& r) {
    return body_of(r)["error"]["message"].get<std::string>();
  }
  static std::string sha256_of(const std::string& text) {
    Sha256 hasher;
    hasher.update(text);
    return hasher.finish_hex();
  }
  std::vector<nlohmann::json> executed() {
    const auto all = state().executed.copy();
    const auto found = all.find("ctx-1");
    return found == all.end() ? std::vector<nlohmann::json>{} : found->second;
  }
  std::optional<std::string> busy() { return state().busy.copy(); }
  std::vector<std::string> notes() { return follower(state()).state.notes; }

 private:
  bool probe_set_ = false;
};

}  // namespace pxk::server::testing
