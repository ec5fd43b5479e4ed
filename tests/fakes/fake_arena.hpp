#pragma once
// The fake Pexara Arena (the program fake_arena) for C++ tests: device login, account calls,
// e-mail registration, the A2A JSON-RPC endpoint with scripted turns, and the verification page.
// Its script and behaviour are described in tests/fakes/README.md.
//
//   FakeArena arena(nlohmann::json{{"turns", {{{"action", "start"}, {"kind", "plan"}, {"polls",
//   1}}}}});
//   ... PEXARA_ARENA_AGENT_URL = arena.agent_url(), token arena.token() ...
//   arena.approve();                                  // the user approves the device login
//   EXPECT_EQ(arena.sent_data().at(0)["action"], "start");

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakes/fake_program.hpp"

namespace pxk::fakes {

class FakeArena : public FakeProgram {
 public:
  // `script` as the program takes it; its "agent_path" and "token" are read here once.
  explicit FakeArena(const nlohmann::json& script = nlohmann::json::object());

  // The A2A endpoint: origin() + the agent path ("/a2a" unless the script names another).
  std::string agent_url() const { return origin() + agent_path_; }
  // The token the fake accepts, and hands out at every login.
  const std::string& token() const { return token_; }

  // Replaces the script with one reply for the next request to `endpoint` ("device_me" …); a null
  // reply replaces it with the empty script (the fake's own answers).
  void answer_next(const std::string& endpoint, const nlohmann::json& reply) const;
  // Appends turns (the replies of later SendMessage calls).
  void add_turns(const nlohmann::json& turns) const;
  // Approves the waiting device logins of `user_code`, or all of them; returns how many.
  int approve(const std::string& user_code = "") const;

  // The requests the fake took for one of its endpoints ("device_token", "send_message" …).
  std::vector<RecordedRequest> requests_to(const std::string& endpoint) const;
  // The data part (the last part with "data") of every SendMessage, in order; null for a message
  // without one.
  std::vector<nlohmann::json> sent_data() const;

 private:
  std::string agent_path_;
  std::string token_;
};

}  // namespace pxk::fakes
