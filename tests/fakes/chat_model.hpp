#pragma once
// The fake OpenAI-compatible model server (the program fake_chat_model) for C++ tests:
// `/v1/chat/completions` and `/v1/models` answer as a model server does, and any path (`/health`,
// `/live` …) answers what the test scripts. Records every call with its headers and body.
//
//   ChatModel model;
//   model.then("/v1/chat/completions", {500, R"({"error":"boom"})"});   // next call only
//   model.set_reply("/health", {503});                                  // every call
//   model.then_scripted("/v1/chat/completions",
//                       {{"tool_calls", {{{"id", "c1"}, {"name", "ask_arena"}}}}});
//   ... model.calls()[0].header("Authorization")
// The scripted (JSON) replies are those of the scripting convention and this fake's own keys
// (tests/fakes/README.md).

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakes/fake_program.hpp"

namespace pxk::fakes {

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};  // real time before answering (ends early on shutdown)
};

class ChatModel : public FakeProgram {
 public:
  ChatModel();

  // The OpenAI-compatible base address, origin() + "/v1".
  std::string base_url() const { return origin() + "/v1"; }

  // One-shot replies for `path` (any method), used in order before the standing reply.
  const ChatModel& then(const std::string& path, const Reply& reply) const;
  const ChatModel& then_scripted(const std::string& path, const nlohmann::json& reply) const;
  // The standing reply for `path` (any method).
  void set_reply(const std::string& path, const Reply& reply) const;
  void set_scripted(const std::string& path, const nlohmann::json& reply) const;

  std::vector<RecordedRequest> calls() const { return requests(); }
  // The calls whose path (without query) is `path`.
  std::vector<RecordedRequest> calls_to(const std::string& path) const;
};

}  // namespace pxk::fakes
