/*
 * Checks the call to a chat model and the reading of its model list. The fake server is given a
 * reply, chat_completion is called, and the test compares either the body that was sent or the
 * error text. The source of the endpoint decides the shape of the request, so both sources are
 * sent through the same fake. The list of models is tested on plain JSON without a server.
 */
#include "core/cloud/local_agent.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fakes/chat_model.hpp"
#include "support/error_of.hpp"
#include "support/servers.hpp"

namespace pxk::cloud::local_agent {
namespace {

using nlohmann::json;

const std::vector<json> kHello = {json{{"content", "hi"}, {"role", "user"}}};

class ChatCompletion : public ::testing::Test {
 protected:
  LlmEndpoint endpoint(const std::string& source, const std::string& key = "") const {
    return {model_.base_url(), "m", key, source};
  }
  // Returns the error as one text. The message and the limit of 10 tokens are fillers, as the
  // failures depend on the reply alone.
  std::string failure(const LlmEndpoint& e) const {
    return testing::error_of([&] { chat_completion(home_.context(), e, kHello, 10); }).joined();
  }

  testing::TestHome home_;
  fakes::ChatModel model_;
};

TEST_F(ChatCompletion, SendsTheRequestOfItsSourceAndReturnsTheMessage) {
  model_.then_scripted("/v1/chat/completions", {{"content", "好的"}});
  // An empty list of tools is still a list: it is sent as "tools":[] together with the tool
  // choice.
  const json message =
      chat_completion(home_.context(), endpoint("byok"), kHello, 200, json::array(), "auto");
  EXPECT_EQ(message["content"], "好的");
  // With nullopt in place of the list, both fields are left out although "auto" is passed again.
  chat_completion(home_.context(), endpoint("arena", "k"), kHello, 7, std::nullopt, "auto");

  const auto calls = model_.calls_to("/v1/chat/completions");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].body,
            R"({"max_tokens":200,"messages":[{"content":"hi","role":"user"}],"model":"m",)"
            R"("stream":false,"temperature":0.2,"tool_choice":"auto","tools":[]})");
  // An empty key means no Authorization header at all, not a Bearer with nothing behind it.
  EXPECT_FALSE(calls[0].has_header("Authorization"));
  EXPECT_FALSE(calls[0].has_header("User-Agent"));
  // The service's model: no tool choice without tools, thinking off, the key as Bearer.
  EXPECT_EQ(calls[1].body,
            R"({"chat_template_kwargs":{"enable_thinking":false},"max_tokens":7,)"
            R"("messages":[{"content":"hi","role":"user"}],"model":"m","stream":false,)"
            R"("temperature":0.2})");
  EXPECT_EQ(calls[1].header("Authorization"), "Bearer k");
}

TEST_F(ChatCompletion, FailureTexts) {
  // The character takes three bytes in UTF-8, which tells a cut by characters from a cut by bytes:
  // 300 characters are 900 bytes, while 300 bytes would hold just 100 of them.
  const auto repeated = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "错";
    return s;
  };
  const std::string long_message = repeated(500);
  // For an HTTP error the text after the colon comes from error.message or from a plain string in
  // error. Without either it stays empty, so the HTML page is not shown. Status 299 counts as
  // success, and its body is then judged by its shape: no choices, an empty list, a choice without
  // a message and a null message all give the same error.
  const std::pair<json, std::string> cases[] = {
      {{{"status", 502}, {"text", "<html>bad gateway</html>"}, {"content_type", "text/html"}},
       "本地 agent 模型返回 HTTP 502 Bad Gateway："},
      {{{"status", 400}, {"body", {{"error", {{"message", long_message}}}}}},
       "本地 agent 模型返回 HTTP 400 Bad Request：" + repeated(300)},
      {{{"status", 400}, {"body", {{"error", "plain"}}}},
       "本地 agent 模型返回 HTTP 400 Bad Request：plain"},
      {{{"status", 400}, {"body", {{"error", {{"code", 1}}}}}},
       "本地 agent 模型返回 HTTP 400 Bad Request："},
      {{{"status", 299}, {"body", {{"id", "x"}}}}, "本地 agent 模型返回格式不对"},
      {{{"body", {{"choices", json::array()}}}}, "本地 agent 模型返回格式不对"},
      {{{"body", {{"choices", {{{"index", 0}}}}}}}, "本地 agent 模型返回格式不对"},
      {{{"body", {{"choices", {{{"message", nullptr}}}}}}}, "本地 agent 模型返回格式不对"},
      {{{"text", "not json"}}, "本地 agent 模型返回格式不对"},
  };
  for (const auto& [reply, text] : cases) {
    model_.then_scripted("/v1/chat/completions", reply);
    EXPECT_EQ(failure(endpoint("byok")), text) << reply.dump();
  }
  // Whatever stands under "message" is returned as it is, unless it is null. The caller cannot
  // rely on getting an object.
  model_.then_scripted("/v1/chat/completions", {{"body", {{"choices", {{{"message", "text"}}}}}}});
  EXPECT_EQ(chat_completion(home_.context(), endpoint("byok"), kHello, 10), "text");
}

TEST_F(ChatCompletion, AnEndpointThatCannotBeReached) {
  // Taken while the server still runs, so the endpoint holds an address that did exist and now
  // refuses connections.
  LlmEndpoint e = endpoint("byok");
  model_.stop();
  const Error error = testing::error_of([&] { chat_completion(home_.context(), e, kHello, 10); });
  EXPECT_EQ(error.message(), "连不上本地 agent 模型 " + e.base_url);
  // The kind lets a caller tell an unreachable model from one that gave a bad answer, without
  // reading the text.
  EXPECT_EQ(error.kind(), ErrorKind::http_connect);
}

TEST(ModelIds, TheFirstFiftyStringIdsInListOrder) {
  // Four entries that must be skipped: an id that is a number, a bare string, an object without an
  // id, and null. They stand first to show that they do not use up the limit, since m1 to m50 are
  // all still expected.
  json data = json::array({json{{"id", 1}}, "model-x", json{{"name", "n"}}, nullptr});
  json expected = json::array();
  for (int i = 1; i <= 120; ++i) {
    data.push_back({{"id", "m" + std::to_string(i)}, {"object", "model"}});
    if (i <= 50) expected.push_back("m" + std::to_string(i));
  }
  EXPECT_EQ(model_ids(data), expected);
  // Something other than a list gives an empty list and not an error.
  EXPECT_EQ(model_ids(json::object()), json::array());
}

}  // namespace
}  // namespace pxk::cloud::local_agent
