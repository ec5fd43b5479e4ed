// The action routes against the fake Pexara Arena: the data part they send, what they answer,
// and the caches they fill.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/arena/transport.hpp"
#include "server/arena_api/service_fixture.hpp"

namespace pxk::server {
namespace {

using nlohmann::json;

// The decoded data answers questions about values, but the parsed object sorts its keys, so key
// order is checked on the raw text. Both helpers read the last message and need at least one to
// have been sent.
class ActionRoutes : public testing::SignedInRoutesTest {
 protected:
  // The data part of the last message sent, as the fake decoded it, and its raw text.
  json last_sent() { return arena.sent_data().back(); }
  std::string last_body() { return arena.requests_to("send_message").back().body; }
  // True when the keys appear in the raw text in this order.
  static bool in_order(const std::string& text, const std::vector<std::string>& keys) {
    // Each search starts where the last key was found, so a key that appears only earlier in the
    // text fails. Nesting is ignored.
    size_t at = 0;
    for (const std::string& key : keys) {
      const size_t found = text.find("\"" + key + "\":", at);
      if (found == std::string::npos) return false;
      at = found;
    }
    return true;
  }
};

// One ask runs the whole path: probe the hardware, mask and cut the question, send it, turn the
// reply into a view and cache its plan and steps under the new session id.
TEST_F(ActionRoutes, AskSendsTheMaskedQuestionInANewSessionAndAnswersTheReplyView) {
  arena.add_turns(json::array({{{"action", "ask"}, {"kind", "plan"}}}));
  std::string question;
  for (int i = 0; i < 2000; ++i) question += "中";  // 6000 bytes
  const http::Response r = call("POST", "/api/v1/arena/ask", json({{"question", question}}).dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(in_order(r.body, {"admin", "fixes", "platform", "result", "schema", "session_id",
                                "state", "steps", "summary"}))
      << r.body;
  const json answer = body_of(r);
  EXPECT_EQ(answer["schema"], "pexararun.plan/v1");
  const std::string sid = answer["session_id"];
  EXPECT_EQ(state().plans.copy().at(sid), answer["result"]);
  EXPECT_EQ(state().steps.copy().at(sid).size(), 2u);

  const json sent = last_sent();
  EXPECT_EQ(sent["action"], "ask");
  EXPECT_EQ(sent["language"], "zh");
  // The end of a long question is kept, not its start. The character takes 3 bytes, so 3999 bytes
  // are 1333 whole characters; a cut at 4000 would begin inside one.
  EXPECT_EQ(sent["question"], question.substr(6000 - 3999));
  EXPECT_EQ(sent["question"].get<std::string>().size(), 3999u);
  EXPECT_TRUE(in_order(last_body(), {"action", "language", "question"}));

  ASSERT_EQ(call("POST", "/api/v1/arena/ask", R"({"question":"C:\\Users\\tester\\m.gguf"})").status,
            200);
  // The user's folder name is masked before sending, while the rest of the path stays readable.
  EXPECT_EQ(last_sent()["question"], "C:\\Users\\<user>\\m.gguf");
  // A second ask does not join the session of the first one; without a contextId it opens its own.
  EXPECT_FALSE(
      arena.requests_to("send_message").back().json()["params"]["message"].contains("contextId"));
  EXPECT_EQ(probes, 2);
}

TEST_F(ActionRoutes, TheLanguageIsEnglishOnlyForExactlyEn) {
  for (const auto& [stored, sent] : {std::pair{"en", "en"}, {"EN", "zh"}, {"fr", "zh"}}) {
    std::filesystem::create_directories(config.data_home.path);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // request. Each round rewrites it, which also shows that the setting is read again for every
    // request.
    std::ofstream(config.data_home.path / "settings.json") << json({{"language", stored}}).dump();
    ASSERT_EQ(call("POST", "/api/v1/arena/ask", R"({"question":""})").status, 200);
    EXPECT_EQ(last_sent()["language"], sent) << stored;
    // An empty question is sent as it is, unlike the blank need in the next test, which is
    // refused.
    EXPECT_EQ(last_sent()["question"], "");
  }
}

TEST_F(ActionRoutes, ANeedIsCutByCharactersAndSentUntrimmed) {
  EXPECT_EQ(call("POST", "/api/v1/arena/sessions", R"({"need":" \t "})").body,
            R"({"error":{"message":"need 不能为空"}})");
  // The blank check comes before the probe, so a refused request costs neither a probe nor a
  // message.
  EXPECT_EQ(probes, 0);
  EXPECT_TRUE(arena.requests_to("send_message").empty());

  std::string need = "  ";
  for (int i = 0; i < 2500; ++i) need += "装";
  ASSERT_EQ(call("POST", "/api/v1/arena/sessions", json({{"need", need}}).dump()).status, 200);
  const json sent = last_sent();
  EXPECT_EQ(sent["action"], "start");
  // Here the start is kept and the limit counts characters: 2 spaces and 1998 characters make
  // 2000, or 5996 bytes.
  EXPECT_EQ(sent["need"], need.substr(0, 2 + 1998 * 3));
  EXPECT_FALSE(sent.contains("guided"));
  EXPECT_TRUE(in_order(last_body(), {"action", "language", "need"}));

  ASSERT_EQ(call("POST", "/api/v1/arena/sessions", R"({"need":"  装 模型  "})").status, 200);
  EXPECT_EQ(last_sent()["need"], "  装 模型  ");
}

TEST_F(ActionRoutes, AGuidedBodyIsOptionalJsonOfAnyContentType) {
  struct Case {
    std::string body;
    std::string content_type;
    std::optional<std::string> need;  // none: no `need` key
  };
  // Only a need that is a text with something in it is sent, and it is trimmed, unlike on the
  // sessions route. An empty body, null, a list or a need of the wrong type still starts a guided
  // session, just without the key.
  const Case cases[] = {
      {"", "", std::nullopt},
      {" \r\n\t ", "text/plain", std::nullopt},
      {"null", "application/json", std::nullopt},
      {"[]", "application/json", std::nullopt},
      {R"({"need":5})", "application/json", std::nullopt},
      {R"({"need":"   "})", "application/json", std::nullopt},
      {R"({"need":"  部署 Qwen \n"})", "text/plain", "部署 Qwen"},
      {R"( {"other":1,"need":"x"} )", "", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const http::Response r = call("POST", "/api/v1/arena/guided", c.body, c.content_type);
    ASSERT_EQ(r.status, 200) << r.body;
    const json sent = last_sent();
    EXPECT_EQ(sent["action"], "start");
    EXPECT_EQ(sent["guided"], true);
    EXPECT_EQ(sent.contains("need"), c.need.has_value());
    if (c.need) {
      EXPECT_EQ(sent["need"], *c.need);
    }
    EXPECT_TRUE(in_order(last_body(), {"action", "guided", "language"}));
  }
  const int before = probes;
  // Optional does not mean ignored: a body that is present but broken gets a 400 before the probe
  // runs.
  const http::Response refused = call("POST", "/api/v1/arena/guided", "{");
  EXPECT_EQ(refused.status, 400);
  EXPECT_TRUE(
      body_of(refused)["error"]["message"].get<std::string>().starts_with("请求体不是合法 JSON："))
      << refused.body;
  EXPECT_EQ(probes, before);
}

// Both routes send the session id from the path as contextId and leave out the language, which the
// calls that open a session do send.
TEST_F(ActionRoutes, AnswerAndChooseCarryOnTheNamedSession) {
  arena.add_turns(json::array({{{"kind", "options"}}}));
  const std::string sid =
      body_of(call("POST", "/api/v1/arena/sessions", R"({"need":"x"})"))["session_id"];

  const int before = probes;
  EXPECT_EQ(call("POST", "/api/v1/arena/sessions/" + sid + "/choose",
                 R"({"stage":"model","choice":"  "})")
                .body,
            R"({"error":{"message":"choice 不能为空"}})");
  EXPECT_EQ(probes, before);

  // An empty stage is accepted and sent on, and the choice keeps its outer blanks although a blank
  // one was refused above.
  ASSERT_EQ(
      call("POST", "/api/v1/arena/sessions/" + sid + "/choose", R"({"stage":"","choice":" a "})")
          .status,
      200);
  json sent = last_sent();
  EXPECT_EQ(sent["action"], "choose");
  EXPECT_EQ(sent["choice"], " a ");
  EXPECT_EQ(sent["stage"], "");
  EXPECT_FALSE(sent.contains("language"));
  EXPECT_TRUE(in_order(last_body(), {"action", "choice"}));
  EXPECT_EQ(arena.requests_to("send_message").back().json()["params"]["message"]["contextId"], sid);

  ASSERT_EQ(call("POST", "/api/v1/arena/sessions/" + sid + "/answer", R"({"text":""})").status,
            200);
  sent = last_sent();
  EXPECT_EQ(sent["action"], "answer");
  EXPECT_EQ(sent["text"], "");
  EXPECT_FALSE(sent.contains("language"));

  // A session this PC has no record of is not refused.
  ASSERT_EQ(call("POST", "/api/v1/arena/sessions/elsewhere/answer", R"({"text":"y"})").status, 200);
  // With no record there is no task to name, so the message carries the contextId from the path
  // and no taskId.
  const json message = arena.requests_to("send_message").back().json()["params"]["message"];
  EXPECT_EQ(message["contextId"], "elsewhere");
  EXPECT_FALSE(message.contains("taskId"));
  // A missing stage is a 422, while the empty one above passed: the field must be there, but may
  // be empty.
  EXPECT_EQ(call("POST", "/api/v1/arena/sessions/" + sid + "/choose", R"({"choice":"a"})").status,
            422);
}

TEST_F(ActionRoutes, AFailedProbeIs500AndSendsNothing) {
  // Replaces the fixture's probe, so every route that needs a hardware profile fails before it
  // sends.
  state().probe = [](const Config&) -> hardware::HardwareProfile {
    throw Error("运行硬件探测失败");
  };
  for (const char* target : {"/api/v1/arena/ask", "/api/v1/arena/sessions/s/answer"}) {
    // One body serves both routes; each reads its own field and ignores the other.
    const http::Response r = call("POST", target, R"({"question":"q","text":"t"})");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"error":{"message":"运行硬件探测失败"}})");
  }
  EXPECT_TRUE(arena.requests_to("send_message").empty());
}

}  // namespace
}  // namespace pxk::server
