#include "fakes/chat_model.hpp"

#include <nlohmann/json.hpp>
#include <thread>

#include "common/text.hpp"

namespace pxk::fakes {

bool SeenCall::has_header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (text::ascii_iequals(k, name)) return true;
  }
  return false;
}

std::string SeenCall::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (text::ascii_iequals(k, name)) return v;
  }
  return "";
}

std::string ChatModel::completion(const std::string& content, int completion_tokens) {
  nlohmann::json j = {
      {"id", "chatcmpl-fake"},
      {"object", "chat.completion"},
      {"model", "fake-model"},
      {"choices",
       {{{"index", 0},
         {"finish_reason", "stop"},
         {"message", {{"role", "assistant"}, {"content", content}}}}}},
      {"usage", {{"completion_tokens", completion_tokens}, {"prompt_tokens", 12}}},
  };
  return j.dump();
}

ChatModel::ChatModel(const TestCa* ca) : FakeServer(ca) {
  standing_["/v1/chat/completions"] = Reply{200, completion("你好，我是测试模型。")};
  standing_["/v1/models"] =
      Reply{200, R"({"object":"list","data":[{"id":"fake-model","object":"model"}]})"};
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server().Get(".*", handler);
  server().Post(".*", handler);
  server().Put(".*", handler);
  server().Delete(".*", handler);
  start();
}

ChatModel::~ChatModel() {
  stop();
}

ChatModel& ChatModel::then(const std::string& path, Reply reply) {
  std::lock_guard lock(mu_);
  queued_[path].push_back(std::move(reply));
  return *this;
}

void ChatModel::set_reply(const std::string& path, Reply reply) {
  std::lock_guard lock(mu_);
  standing_[path] = std::move(reply);
}

std::vector<SeenCall> ChatModel::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<SeenCall> ChatModel::calls_to(const std::string& path) const {
  std::lock_guard lock(mu_);
  std::vector<SeenCall> out;
  for (const auto& c : calls_) {
    if (c.path == path) out.push_back(c);
  }
  return out;
}

void ChatModel::handle(const httplib::Request& req, httplib::Response& res) {
  Reply reply{404, R"({"error":"not found"})"};
  {
    std::lock_guard lock(mu_);
    SeenCall call{req.method, req.path, {}, req.body};
    for (const auto& [k, v] : req.headers) call.headers.emplace(k, v);
    calls_.push_back(std::move(call));
    auto q = queued_.find(req.path);
    if (q != queued_.end() && !q->second.empty()) {
      reply = std::move(q->second.front());
      q->second.pop_front();
    } else if (auto s = standing_.find(req.path); s != standing_.end()) {
      reply = s->second;
    }
  }
  const auto until = std::chrono::steady_clock::now() + reply.delay;
  while (std::chrono::steady_clock::now() < until && !stopping()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  res.status = reply.status;
  if (!reply.body.empty()) res.set_content(reply.body, reply.content_type);
}

}  // namespace pxk::fakes
