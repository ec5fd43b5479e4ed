/*
 * Turns the test's wishes for the arena into calls of the inherited control API, and picks its
 * answers out of the common request log by what the fake noted under "decoded".
 */
#include "fakes/fake_arena.hpp"

namespace pxk::fakes {

using nlohmann::json;

FakeArena::FakeArena(const json& script)
    : FakeProgram("fake_arena", script),
      agent_path_(script.value("agent_path", std::string("/a2a"))),
      token_(script.value("token", std::string("arena-token-1"))) {}

void FakeArena::answer_next(const std::string& endpoint, const json& reply) const {
  // Replacing rather than merging also drops turns and replies still queued.
  replace_script(reply.is_null() ? json::object()
                                 : json{{"routes", {{endpoint, {{"replies", {reply}}}}}}});
}

void FakeArena::add_turns(const json& turns) const {
  script({{"turns", turns}});
}

int FakeArena::approve(const std::string& user_code) const {
  const json body = user_code.empty() ? json::object() : json{{"user_code", user_code}};
  return control("POST", "approve", body).at("approved").get<int>();
}

std::vector<RecordedRequest> FakeArena::requests_to(const std::string& endpoint) const {
  std::vector<RecordedRequest> out;
  // requests() returns a fresh list, so its records can be moved out.
  for (auto& r : requests()) {
    if (r.decoded.value("endpoint", "") == endpoint) out.push_back(std::move(r));
  }
  return out;
}

std::vector<json> FakeArena::sent_data() const {
  std::vector<json> out;
  // at() throws if a record lacks the "data" key altogether.
  for (const auto& r : requests_to("send_message")) out.push_back(r.decoded.at("data"));
  return out;
}

}  // namespace pxk::fakes
