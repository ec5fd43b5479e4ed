#pragma once
// A fake OpenAI-compatible model server: `/v1/chat/completions` and `/v1/models` with scripted
// answers, and any other path (`/health`, `/live` …) answering what the test scripts. Records
// every call with its headers and body.
//
//   ChatModel model;
//   model.then("/v1/chat/completions", {500, R"({"error":"boom"})"});   // next call only
//   model.set_reply("/health", {503});                                  // every call
//   ... model.calls()[0].header("Authorization")

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/fake_server.hpp"

namespace pxk::fakes {

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};  // real time before answering (ends early on shutdown)
};

struct SeenCall {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> headers;
  std::string body;

  bool has_header(const std::string& name) const;
  // The first value of a header (names compared without regard to case), "" when absent.
  std::string header(const std::string& name) const;
};

class ChatModel : public FakeServer {
 public:
  explicit ChatModel(const TestCa* ca = nullptr);
  ~ChatModel() override;

  // The OpenAI-compatible base address, origin() + "/v1".
  std::string base_url() const { return origin() + "/v1"; }

  // One-shot replies for `path`, used in order before the standing reply.
  ChatModel& then(const std::string& path, Reply reply);
  // The standing reply for `path` (any method).
  void set_reply(const std::string& path, Reply reply);

  std::vector<SeenCall> calls() const;
  std::vector<SeenCall> calls_to(const std::string& path) const;

  // A chat completion answer whose first choice says `content`, with usage.completion_tokens.
  static std::string completion(const std::string& content, int completion_tokens = 9);

 private:
  void handle(const httplib::Request& req, httplib::Response& res);

  mutable std::mutex mu_;
  std::map<std::string, std::deque<Reply>> queued_;
  std::map<std::string, Reply> standing_;
  std::vector<SeenCall> calls_;
};

}  // namespace pxk::fakes
