// GET and PUT /api/v1/settings and POST /api/v1/settings/test through `pxk serve` as a whole
// process, with the fake chat model standing in for every chat endpoint.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fakes/chat_model.hpp"
#include "support/files.hpp"
#include "support/port_block.hpp"
#include "support/running_service.hpp"
#include "support/system.hpp"

namespace pxk::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each test starts its service with its own index, 0 to 9.
uint16_t port(int i) {
  return static_cast<uint16_t>(own_port_block() + 80 + i);
}

// A plan file whose online model is `cloud_base_url` (none without one).
fs::path write_plan(const TempDir& dir, const std::optional<std::string>& cloud_base_url) {
  // Frameworks and models are empty lists, as these routes need only the online model, which is
  // added below.
  json plan = {
      {"plan_version", 1},
      {"source", "test"},
      {"frameworks", json::array()},
      {"quillox",
       {{"version", "1"},
        {"windows_x64", {{"url", "https://r.example/q.zip"}, {"sha256", "ab"}}},
        {"default_port", 13405}}},
      {"llamacpp", {{"version", "b1"}, {"default_port", 13406}, {"windows_x64", json::object()}}},
      {"models", json::array()}};
  // Without an address the "cloud" key is left out altogether rather than set to null.
  if (cloud_base_url) {
    plan["cloud"] = {{"provider", "p"},
                     {"name", "Pexara Arena"},
                     {"base_url", *cloud_base_url},
                     {"register_url", "https://r.example/login"},
                     {"assistant_model", "assistant-model"}};
  }
  const fs::path file = dir.path() / "plan.json";
  // The temporary stream closes the file at the end of this statement, so it is complete before
  // its path is handed to the service.
  std::ofstream(file) << plan.dump();
  return file;
}

// The body is kept as text because some refusals are plain sentences. value() parses on demand and
// throws if the body is not JSON.
struct Answer {
  int status = 0;
  std::string body;
  json value() const { return json::parse(body); }
};

// When no response came at all, the status stays 0, which no test expects, so the failure shows up
// as a plain mismatch.
Answer answer_of(const httplib::Result& r) {
  if (!r) return {};
  return {r->status, r->body};
}

json error_body(const std::string& message) {
  return {{"error", {{"message", message}}}};
}

// Every test gets a new fixture, with its own directory, fake model and service. Nothing runs
// until start() is called, and the request helpers must not be used before it because they go
// through service_.
class SettingsRoutes : public ::testing::Test {
 protected:
  Answer get() { return answer_of(service_->client().Get("/api/v1/settings")); }
  // The content type can be changed because this route refuses anything that is not declared as
  // JSON.
  Answer put(const std::string& body, const std::string& type = "application/json") {
    return answer_of(service_->client().Put("/api/v1/settings", body, type.c_str()));
  }
  // The body is declared as plain text on purpose: the connection test reads it as JSON all the
  // same, where PUT would answer 415.
  Answer test(const std::string& body) {
    return answer_of(service_->client().Post("/api/v1/settings/test", body, "text/plain"));
  }
  fs::path settings_file() const { return service_->home() / "settings.json"; }
  // The service with a plan whose online model is the fake, signed in to Pexara Arena.
  void start(int i, const std::vector<EnvVar>& env = {{"PEXARA_ARENA_TOKEN", "login-token"}},
             bool plan_has_cloud = true) {
    // The string is wrapped in an optional because a plain string and nullopt have no common type
    // for the conditional.
    const auto cloud =
        plan_has_cloud ? std::optional<std::string>(model_.base_url()) : std::nullopt;
    // The arguments are evaluated first, so the plan file is there before the service starts.
    service_.emplace(port(i), env,
                     std::vector<std::string>{"--plan", write_plan(dir_, cloud).string()});
  }
  // The "effective" field as it looks while signed in and without a model of one's own.
  json arena_model() const {
    return {{"base_url", model_.base_url()}, {"model", "assistant-model"}, {"source", "arena"}};
  }
  json default_model() const {
    return {{"base_url", model_.base_url()}, {"model", "assistant-model"}};
  }

  // Members are destroyed in reverse order: the service goes first, while the fake model and the
  // files it uses still exist.
  TempDir dir_;
  fakes::ChatModel model_;
  std::optional<RunningService> service_;
};

TEST_F(SettingsRoutes, GetShowsTheDefaultsAndTheModelsInUse) {
  start(0);
  const Answer a = get();
  EXPECT_EQ(a.status, 200);
  // The parentheses are needed because the macro would take the commas between the braces as
  // separate arguments.
  EXPECT_EQ(a.value(), (json{{"agent_llm", nullptr},
                             {"arena_notes", ""},
                             {"default_llm", default_model()},
                             {"effective", arena_model()},
                             {"language", "zh"},
                             {"version", "0.3.0"}}));
  EXPECT_FALSE(fs::exists(settings_file())) << "a GET writes nothing";
}

TEST_F(SettingsRoutes, PutChecksEachFieldAndSavesOnlyWhenAllPass) {
  start(1);
  const std::string host_300 = "http://" + std::string(293, 'a');
  // Each of these characters takes three bytes in UTF-8. Notes of 5000 come back as 4000, so the
  // limit counts characters; counted in bytes, only a third as many would remain.
  std::string notes_5000, notes_4000;
  for (int i = 0; i < 5000; ++i) {
    notes_5000 += "注";
    if (i < 4000) notes_4000 += "注";
  }
  const std::string bad_address =
      "地址要以 http:// 或 https:// 开头，例如 https://api.openai.com/v1";
  const json own = {{"base_url", "http://127.0.0.1:9/v1"},
                    {"has_key", true},
                    {"key_hint", "…1234"},
                    {"model", "m"}};
  // A stored model of one's own takes the place of the Arena model in "effective", although the
  // test is signed in throughout.
  const json own_effective = {
      {"base_url", "http://127.0.0.1:9/v1"}, {"model", "m"}, {"source", "byok"}};
  // The steps run in order against one service and each starts from what the one before left, so
  // moving one changes what the later ones must expect.
  struct Step {
    std::string body;
    int status;
    // For 200: the fields of the view that differ from the defaults; else the error message.
    json expected;
  };
  // A refused body saves nothing: "EN" fails and the valid notes beside it are dropped too. A
  // field left out keeps its value, so language is still "en" after the step with long notes. The
  // blank before those notes is trimmed before the cut; otherwise 3999 would remain. A stored key
  // stays with its address: changing /v1 to /v2 without giving a key leaves has_key false. Sending
  // null for agent_llm removes the model and brings the defaults back.
  const Step steps[] = {
      {"{}", 200, json::object()},
      {R"({"language":"EN","arena_notes":"kept?"})", 400, "language 只能是 zh 或 en"},
      {R"({"language":" en"})", 400, "language 只能是 zh 或 en"},
      {R"({"language":"en","arena_notes":"  notes \n"})",
       200,
       {{"language", "en"}, {"arena_notes", "notes"}}},
      {json{{"arena_notes", " " + notes_5000}}.dump(),
       200,
       {{"language", "en"}, {"arena_notes", notes_4000}}},
      {R"({"arena_notes":"   ","language":"zh"})", 200, json::object()},
      {R"({"agent_llm":{"base_url":" http://127.0.0.1:9/v1/// ","model":" m ","api_key":" sk-secret-1234 "}})",
       200,
       {{"agent_llm", own}, {"effective", own_effective}}},
      // Same address without a key, or with a blank one: the stored key stays.
      {R"({"agent_llm":{"base_url":"http://127.0.0.1:9/v1","model":"m"}})",
       200,
       {{"agent_llm", own}, {"effective", own_effective}}},
      {R"({"agent_llm":["http://127.0.0.1:9/v1/","m","  "]})",
       200,
       {{"agent_llm", own}, {"effective", own_effective}}},
      {R"({"agent_llm":{"base_url":"http://127.0.0.1:9/v2","model":"m","api_key":null}})",
       200,
       {{"agent_llm",
         {{"base_url", "http://127.0.0.1:9/v2"},
          {"has_key", false},
          {"key_hint", ""},
          {"model", "m"}}},
        {"effective",
         {{"base_url", "http://127.0.0.1:9/v2"}, {"model", "m"}, {"source", "byok"}}}}},
      {json{{"agent_llm", {{"base_url", host_300}, {"model", std::string(200, 'm')}}}}.dump(),
       200,
       {{"agent_llm",
         {{"base_url", host_300},
          {"has_key", false},
          {"key_hint", ""},
          {"model", std::string(200, 'm')}}},
        {"effective",
         {{"base_url", host_300}, {"model", std::string(200, 'm')}, {"source", "byok"}}}}},
      {json{{"agent_llm", {{"base_url", host_300 + "a"}, {"model", "m"}}}}.dump(), 400,
       bad_address},
      {R"({"agent_llm":{"base_url":"HTTPS://x/v1","model":"m"}})", 400, bad_address},
      {json{{"agent_llm", {{"base_url", "http://x"}, {"model", std::string(201, 'm')}}}}.dump(),
       400, "请填写模型名"},
      {R"({"agent_llm":{"base_url":"http://x","model":"  "}})", 400, "请填写模型名"},
      {R"({"agent_llm":null})", 200, json::object()},
  };
  // The view after the last accepted step. The first step is an accepted one, so this is filled
  // before a refused step compares with it.
  json last_view;
  for (const Step& step : steps) {
    const Answer a = put(step.body);
    // ASSERT, because the later steps build on the state this one should have left.
    ASSERT_EQ(a.status, step.status) << step.body << "\n" << a.body;
    if (step.status != 200) {
      EXPECT_EQ(a.value(), error_body(step.expected.get<std::string>())) << step.body;
      EXPECT_EQ(get().value(), last_view) << "nothing saved: " << step.body;
      continue;
    }
    json view = {
        {"agent_llm", nullptr},       {"arena_notes", ""}, {"default_llm", default_model()},
        {"effective", arena_model()}, {"language", "zh"},  {"version", "0.3.0"}};
    // update replaces whole top-level fields and does not merge inside them, so a step has to list
    // every field that still differs from the defaults, even one set by an earlier step.
    view.update(step.expected);
    EXPECT_EQ(a.value(), view) << step.body;
    // The view shows that a key is stored, but its text must not come back in the answer.
    EXPECT_EQ(a.body.find("sk-secret"), std::string::npos);
    // Reading again shows that the change was stored and not just echoed.
    EXPECT_EQ(get().value(), view) << step.body;
    last_view = view;
  }
}

TEST_F(SettingsRoutes, TheFileHoldsTheKeyUserOnlyAndAnUnreadableOneIsKeptAside) {
  start(2);
  // The broken file is put in place while the service is already running, before the first
  // request.
  std::ofstream(settings_file()) << "{not settings";
  // Settings that cannot be parsed read as the defaults instead of failing the request.
  EXPECT_EQ(get().value()["language"], "zh");
  const Answer a = put(
      R"({"language":"en","arena_notes":"n","agent_llm":{"base_url":"https://x/v1","model":"m","api_key":"sk-secret-9876"}})");
  ASSERT_EQ(a.status, 200);
  // The file has its own field order, unlike the sorted keys of the answers, and holds the key in
  // full. That is why the mode below must be 0600.
  EXPECT_EQ(slurp(settings_file()),
            "{\n  \"language\": \"en\",\n  \"agent_llm\": {\n    \"base_url\": \"https://x/v1\",\n"
            "    \"api_key\": \"sk-secret-9876\",\n    \"model\": \"m\"\n  },\n  \"arena_notes\": "
            "\"n\"\n}");
  if (const auto mode = testing::posix_mode(settings_file())) {
    EXPECT_EQ(*mode, 0600u);
  }
  // The text that could not be read is kept byte for byte under a second name, so saving does not
  // destroy what the user had written.
  EXPECT_EQ(slurp(service_->home() / "settings.json.bad"), "{not settings");
  EXPECT_EQ(a.value()["agent_llm"]["key_hint"], "…9876");
  EXPECT_EQ(a.body.find("sk-secret"), std::string::npos);
}

// Three stages can refuse a body: 415 for a type that is not JSON, 400 for broken JSON, and 422
// for JSON of the wrong shape.
TEST_F(SettingsRoutes, BodiesThatCannotBeReadAreRefusedBeforeTheHandler) {
  start(3);
  EXPECT_EQ(put("{}", "text/plain").status, 415);
  const Answer shape = put(R"({"agent_llm":{}})");
  EXPECT_EQ(shape.status, 422);
  // This answer is a plain sentence, not the usual error object. Column 15 is the inner closing
  // brace, where the missing base_url is noticed.
  EXPECT_EQ(shape.body,
            "Failed to deserialize the JSON body into the target type: agent_llm: missing field "
            "`base_url` at line 1 column 15");
  EXPECT_EQ(put("{").status, 400);
  EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(SettingsRoutes, WithoutLoginOrOnlineModelNothingIsInEffect) {
  // No login token is passed and the plan has no online model, so both possible sources of a
  // default are absent.
  start(4, {}, /*plan_has_cloud=*/false);
  const json view = get().value();
  EXPECT_EQ(view["effective"], nullptr);
  EXPECT_EQ(view["default_llm"], nullptr);
}

// --- the connection test ------------------------------------------------------------------------

TEST_F(SettingsRoutes, TestReportsModelsReplyAndTime) {
  start(5);
  // The address gets an extra slash at its end, and the requests must still arrive at /v1/models
  // and /v1/chat/completions.
  const std::string body =
      json{{"base_url", model_.base_url() + "/"}, {"model", "m"}, {"api_key", "k"}}.dump();
  // The list begins with two entries that have no usable id, a number and a missing one. Of the
  // 120 good ones after them m1 to m50 are expected, so the limit of 50 counts usable names;
  // cutting first would leave only 48.
  json listed = json::array({json{{"id", 7}}, json{{"name", "no id"}}});
  json first_50 = json::array();
  for (int i = 1; i <= 120; ++i) {
    listed.push_back({{"id", "m" + std::to_string(i)}});
    if (i <= 50) first_50.push_back("m" + std::to_string(i));
  }
  const std::string long_reply(200, 'r');
  struct Case {
    json models_reply;  // of /v1/models
    json chat_reply;    // of /v1/chat/completions
    json models;
    std::string reply;
  };
  // models is null when the list could not be had (404, or text that is not JSON) and an empty
  // array when JSON came without any data. Either way the test still succeeds, because the chat
  // decides. The reply is trimmed, falls back to reasoning_content when content is blank, and is
  // cut to 80 characters.
  const Case cases[] = {
      {{{"status", 404}, {"text", "no"}}, {{"content", " ok "}}, nullptr, "ok"},
      {{{"text", "not json"}}, {{"content", "ok"}}, nullptr, "ok"},
      {{{"body", {{"object", "list"}}}}, {{"content", "ok"}}, json::array(), "ok"},
      {{{"body", {{"data", listed}}}}, {{"content", "ok"}}, first_50, "ok"},
      {{{"models", 2}},
       {{"content", "  "}, {"reasoning_content", " thought "}},
       json::array({"model-1", "model-2"}),
       "thought"},
      {{{"models", 1}},
       {{"content", long_reply}},
       json::array({"model-1"}),
       long_reply.substr(0, 80)},
  };
  // Both replies are set before the request, because one connection test asks for the model list
  // and for a chat.
  for (const Case& c : cases) {
    model_.then_scripted("/v1/models", c.models_reply);
    model_.then_scripted("/v1/chat/completions", c.chat_reply);
    const Answer a = test(body);
    ASSERT_EQ(a.status, 200) << a.body;
    json value = a.value();
    // The time differs from run to run, so its type is checked and the field removed before the
    // rest is compared exactly.
    EXPECT_TRUE(value["seconds"].is_number()) << a.body;
    value.erase("seconds");
    EXPECT_EQ(value, (json{{"models", c.models}, {"ok", true}, {"reply", c.reply}}))
        << c.models_reply;
  }
  const auto chats = model_.calls_to("/v1/chat/completions");
  ASSERT_FALSE(chats.empty());
  // The full request as the endpoint receives it. It has no chat_template_kwargs, which is sent
  // when the service's own model is tested.
  EXPECT_EQ(
      chats[0].body,
      R"({"max_tokens":200,"messages":[{"content":"Reply with: ok","role":"user"}],"model":"m",)"
      R"("stream":false,"temperature":0.2})");
  EXPECT_EQ(chats[0].header("Authorization"), "Bearer k");
  EXPECT_EQ(model_.calls_to("/v1/models").at(0).header("Authorization"), "Bearer k");
}

TEST_F(SettingsRoutes, TestOfTheModelInUseAndOfTheStoredKey) {
  start(6);
  // Empty bodies test the model in use: here the service's model with the login token.
  for (const std::string body : {"", " \r\n\t", "\f"}) {
    // Any of these bodies counts as empty, the form feed included, although a form feed after a
    // JSON body is an error.
    const Answer a = test(body);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.value()["ok"], true);
  }
  auto chats = model_.calls_to("/v1/chat/completions");
  // Each of the three tests sent exactly one chat.
  ASSERT_EQ(chats.size(), 3u);
  EXPECT_EQ(chats[0].header("Authorization"), "Bearer login-token");
  EXPECT_EQ(chats[0].json()["chat_template_kwargs"], (json{{"enable_thinking", false}}));

  // A body without a key for the stored address uses the stored key, and saves nothing.
  ASSERT_EQ(put(json{{"agent_llm",
                      {{"base_url", model_.base_url()}, {"model", "own"}, {"api_key", "sk-own"}}}}
                    .dump())
                .status,
            200);
  const json before = get().value();
  // The model differs from the stored one, so it is the address alone that decides whether the
  // stored key is used.
  ASSERT_EQ(test(json{{"base_url", model_.base_url()}, {"model", "other"}}.dump()).status, 200);
  // Fetched again, since the earlier list was taken before this test was sent.
  chats = model_.calls_to("/v1/chat/completions");
  EXPECT_EQ(chats.back().header("Authorization"), "Bearer sk-own");
  EXPECT_EQ(chats.back().json()["model"], "other");
  EXPECT_EQ(get().value(), before);
}

TEST_F(SettingsRoutes, TestFailuresAreAnswersAndUnusableRequestsAreRefused) {
  start(7);
  // Columns count from 1 and point to where reading failed: in the third body the closing brace is
  // column 35, the blank 36 and the stray x 37. The form feed is no JSON whitespace, so it is
  // itself the trailing character at 36. The last body is well formed and fails only on its
  // address.
  const std::pair<std::string, std::string> refused[] = {
      {"{}", "请求体不对：missing field `base_url` at line 1 column 2"},
      {R"({"base_url": "x"})", "请求体不对：missing field `model` at line 1 column 17"},
      {R"({"base_url":"http://x","model":"m"} x)",
       "请求体不对：trailing characters at line 1 column 37"},
      {"{\"base_url\":\"http://x\",\"model\":\"m\"}\f",
       "请求体不对：trailing characters at line 1 column 36"},
      {"null", "请求体不对：invalid type: null, expected struct LlmIn at line 1 column 4"},
      {R"({"base_url":"ftp://x","model":"m"})",
       "地址要以 http:// 或 https:// 开头，例如 https://api.openai.com/v1"},
  };
  for (const auto& [body, message] : refused) {
    const Answer a = test(body);
    EXPECT_EQ(a.status, 400) << body;
    EXPECT_EQ(a.value(), error_body(message)) << body;
  }
  // The refused bodies must not have caused even a request for the model list.
  EXPECT_TRUE(model_.calls().empty()) << "nothing was sent";

  model_.then_scripted("/v1/chat/completions",
                       {{"status", 500}, {"body", {{"error", {{"message", "boom"}}}}}});
  // The message inside the endpoint's error body is passed on after the status, so the user sees
  // the cause, "boom".
  EXPECT_EQ(
      test(json{{"base_url", model_.base_url()}, {"model", "m"}}.dump()).value(),
      (json{{"error", "本地 agent 模型返回 HTTP 500 Internal Server Error：boom"}, {"ok", false}}));

  // The address is noted while the fake is still running and used after it has stopped, when
  // nothing listens there.
  const std::string closed = model_.base_url();
  model_.stop();
  const Answer a = test(json{{"base_url", closed}, {"model", "m"}}.dump());
  // An endpoint that cannot be reached is a result of the test, so the route itself answers 200
  // with ok false.
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.value()["ok"], false);
  const std::string error = a.value()["error"];
  // rfind from position 0 only checks the beginning; the rest is the connection error, whose
  // wording varies.
  EXPECT_EQ(error.rfind("连不上本地 agent 模型 " + closed + ": ", 0), 0u) << error;
}

TEST_F(SettingsRoutes, TestWithoutAModelInUse) {
  start(8, {}, /*plan_has_cloud=*/false);
  // An empty body asks for the model in use, and this plan has none, so the message speaks of the
  // plan and not of the missing login.
  EXPECT_EQ(test("").value(), error_body("方案里没有在线模型配置"));
  EXPECT_EQ(test("").status, 400);
}

TEST_F(SettingsRoutes, TestWithoutLoginForTheServicesModel) {
  // Here the plan has an online model and only the login is missing, which changes the message.
  start(9, {});
  EXPECT_EQ(test("").value(), error_body("还没有登录 Pexara Arena"));
  // The missing login is noticed before anything is sent to the model.
  EXPECT_TRUE(model_.calls().empty());
}

}  // namespace
}  // namespace pxk::testing
