/*
 * Turns C++ replies into JSON script entries, one-shot ones under "replies" and standing ones
 * under "always", and picks recorded requests by path.
 */
#include "fakes/chat_model.hpp"

namespace pxk::fakes {

using nlohmann::json;

namespace {

// An empty body drops `content_type` as well, so Reply{503} becomes just {"status": 503}.
json as_json(const Reply& r) {
  json j = {{"status", r.status}};
  if (!r.body.empty()) {
    j["text"] = r.body;
    j["content_type"] = r.content_type;
  }
  if (r.delay.count() > 0) j["delay_ms"] = r.delay.count();
  return j;
}

}  // namespace

ChatModel::ChatModel() : FakeProgram("fake_chat_model") {}

const ChatModel& ChatModel::then(const std::string& path, const Reply& reply) const {
  return then_scripted(path, as_json(reply));
}

// Sends a list of one reply per call; returning *this lets calls be chained.
const ChatModel& ChatModel::then_scripted(const std::string& path, const json& reply) const {
  script({{"routes", {{path, {{"replies", json::array({reply})}}}}}});
  return *this;
}

void ChatModel::set_reply(const std::string& path, const Reply& reply) const {
  set_scripted(path, as_json(reply));
}

void ChatModel::set_scripted(const std::string& path, const json& reply) const {
  script({{"routes", {{path, {{"always", reply}}}}}});
}

std::vector<RecordedRequest> ChatModel::calls_to(const std::string& path) const {
  std::vector<RecordedRequest> out;
  for (auto& c : requests()) {
    // The whole path must match: "/v1" does not find "/v1/models".
    if (c.path == path) out.push_back(std::move(c));
  }
  return out;
}

}  // namespace pxk::fakes
