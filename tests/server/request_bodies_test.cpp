/*
 * Runs JSON texts through the request body layer and compares either the record that comes out or
 * the exact refusal. read_body_as wraps a text in an in-memory POST and reads it as T; outcome
 * turns the result into one string, and check compares a table of such strings. Accepted bodies
 * are mostly checked field by field. LlmIn is also read directly from text, where errors carry
 * neither a status nor the path of the field.
 */
#include "server/request_bodies.hpp"

#include <gtest/gtest.h>

#include "server/http/body.hpp"
#include "server/http/test_request.hpp"

namespace pxk::server {
namespace {

using http::testing::make_request;

// A body read as T through the whole body layer (JSON content type): the record, or the rejection.
template <class T>
T read_body_as(const std::string& body) {
  // The JSON content type is set here so that a refusal comes from the body's text and not from
  // its headers.
  auto request = make_request("POST", "/", {{"Content-Type", "application/json"}}, body);
  return http::read_json_body<T>(*request);
}

// "read", or the refusal as "<status> <text>".
template <class T>
std::string outcome(const std::string& body) {
  // The record itself is dropped, since the tables compare texts. Any exception other than
  // BodyRejection passes through and fails the test that called it.
  try {
    read_body_as<T>(body);
    return "read";
  } catch (const http::BodyRejection& e) {
    return std::to_string(e.status()) + " " + e.text();
  }
}

// The two prefixes separate the kinds of refusal: 422 is for JSON that does not fit the target
// type, 400 for text that breaks the JSON syntax, including anything left over after the value.
const std::string k422 = "422 Failed to deserialize the JSON body into the target type: ";
const std::string k400 = "400 Failed to parse the request body as JSON: ";

// The function pointer is an instance of outcome<T>, which fixes the target type per row and lets
// one table mix types.
struct Case {
  std::string (*read)(const std::string&);
  std::string body;
  std::string outcome;
};

void check(const std::vector<Case>& cases) {
  // The body is streamed into the failure message because all rows share this one line.
  for (const Case& c : cases) EXPECT_EQ(c.read(c.body), c.outcome) << c.body;
}

TEST(RequestBodies, TheReadingRulesWithTheirTexts) {
  // Some rows fix less obvious rules. A byte order mark is not skipped. A null still counts as the
  // first use of a key, so session_id given as null and then as "x" is a duplicate. Keys are
  // case-sensitive, so "Code" is an unknown key and code is missing. Unknown values must still be
  // valid JSON: the brace after "[1," gives a 400. An array with more elements than the type has
  // fields fails as trailing characters at the first extra element, column 6 for ["1","2"].
  check({
      {outcome<Code>, "", k400 + "EOF while parsing a value at line 1 column 0"},
      {outcome<Code>, " \n ", k400 + "EOF while parsing a value at line 2 column 1"},
      {outcome<Code>, "\xEF\xBB\xBF{}", k400 + "expected value at line 1 column 1"},
      {outcome<Code>, "{}", k422 + "missing field `code` at line 1 column 2"},
      {outcome<Code>, R"({"code": 5})",
       k422 + "code: invalid type: integer `5`, expected a string at line 1 column 10"},
      {outcome<Code>, R"({"code":"1","code":"2"})",
       k422 + "duplicate field `code` at line 1 column 18"},
      {outcome<ChatIn>, R"({"session_id":null,"session_id":"x","message":"m"})",
       k422 + "duplicate field `session_id` at line 1 column 31"},
      {outcome<SettingsIn>, R"({"agent_llm":{}})",
       k422 + "agent_llm: missing field `base_url` at line 1 column 15"},
      {outcome<Code>, R"({"code":"1"} x)", k400 + "trailing characters at line 1 column 14"},
      {outcome<Code>, "{\"code\":\"1\"}  \n\n", "read"},
      {outcome<Code>, "true",
       k422 + "invalid type: boolean `true`, expected struct Code at line 1 column 4"},
      {outcome<Code>, R"("x")",
       k422 + "invalid type: string \"x\", expected struct Code at line 1 column 3"},
      {outcome<Code>, R"({"code":"1","extra":{"deep":[1,2,{"x":null}]}})", "read"},
      {outcome<Code>, R"({"code":"1","extra":[1,}})",
       k400 + "extra: expected value at line 1 column 24"},
      {outcome<Code>, R"(["1","2"])", k400 + "trailing characters at line 1 column 6"},
      {outcome<Code>, R"(["1",])", k400 + "trailing comma at line 1 column 6"},
      {outcome<Code>, R"({"code": tru})", k400 + "code: expected ident at line 1 column 13"},
      {outcome<Code>, R"({"Code": "123"})", k422 + "missing field `code` at line 1 column 15"},
      {outcome<Code>, R"({"code": "123", "extra": [1, {"a": null}]})", "read"},
      {outcome<Code>, R"({"code":"\q"})", k400 + "code: invalid escape at line 1 column 11"},
      {outcome<Code>, "{\"code\":\"\xff\"}",
       k400 + "code: invalid unicode code point at line 1 column 11"},
      {outcome<Code>, "{\"co\x01\":1}",
       k400 +
           "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 5"},
      {outcome<Code>, "{5:1}", k400 + "key must be a string at line 1 column 2"},
  });
}

TEST(RequestBodies, ValuesUnderUnknownKeysAreSkippedAtAnyDepth) {
  // A thousand nested arrays under an unknown key: a nesting limit below that on skipped values
  // would refuse the body, and code after it would not be read.
  const std::string deep = std::string(1000, '[') + std::string(1000, ']');
  EXPECT_EQ(read_body_as<Code>(R"({"x":)" + deep + R"(,"code":"c"})").code, "c");
}

TEST(RequestBodies, MainRoutes) {
  // Only the two required fields are given, so the checks below show the defaults: backend becomes
  // "vulkan" and port stays empty.
  const deploy::DeployRequest plain =
      read_body_as<deploy::DeployRequest>(R"({"framework":"llamacpp","model":"qwen"})");
  EXPECT_EQ(plain.framework, "llamacpp");
  EXPECT_EQ(plain.model, "qwen");
  EXPECT_EQ(plain.backend, "vulkan");
  EXPECT_EQ(plain.port, std::nullopt);
  // A record can come as an object or as an array of its fields in order: framework, model,
  // backend, port. Comparing the ordered dump checks the values and the key order at once.
  for (const std::string body :
       {R"({"framework":"llamacpp","model":"m","backend":"cpu","port":8080})",
        R"(["llamacpp","m","cpu",8080])"}) {
    const auto all = read_body_as<deploy::DeployRequest>(body);
    EXPECT_EQ(all.to_ordered_json().dump(),
              R"({"framework":"llamacpp","model":"m","backend":"cpu","port":8080})")
        << body;
  }
  // Three ways to leave out the port: a short array, an explicit null and a missing key. Each must
  // end in the same record, with the unknown "extra" key leaving no trace.
  for (const std::string body :
       {R"(["llamacpp","m"])", R"({"framework":"llamacpp","model":"m","port":null})",
        R"({"framework":"llamacpp","model":"m","extra":{"a":[1,2]}})"}) {
    EXPECT_EQ(read_body_as<deploy::DeployRequest>(body).to_ordered_json().dump(),
              R"({"framework":"llamacpp","model":"m","backend":"vulkan","port":null})")
        << body;
  }
  // Empty strings pass at this layer, and 0 and 65535 are the two ends of the accepted port range.
  EXPECT_EQ(read_body_as<deploy::DeployRequest>(R"({"framework":"","model":"","port":0})").port, 0);
  EXPECT_EQ(
      read_body_as<deploy::DeployRequest>(R"({"framework":"f","model":"m","port":65535})").port,
      65535);
  const CloudChat hi = read_body_as<CloudChat>(R"({"message":"hi","model":null})");
  EXPECT_EQ(hi.message, "hi");
  EXPECT_EQ(hi.model, std::nullopt);
  EXPECT_EQ(read_body_as<CloudChat>(R"(["hi"])").message, "hi");
  EXPECT_EQ(read_body_as<CloudChat>(R"(["hi","m"])").model, "m");
  EXPECT_EQ(read_body_as<CloudChat>(R"({"message":""})").message, "");

  using Deploy = deploy::DeployRequest;
  // A default does not make null acceptable: backend may be absent but not null, while port takes
  // both. An integer outside 0 to 65535 is an invalid value, whereas 8080.5 and "80" are invalid
  // types. In ["f","m","cpu",1,2] the fifth element starts at byte 18, where the refusal points. A
  // list that is too short is reported at its closing bracket with the number of elements found.
  check({
      {outcome<Deploy>, "{}", k422 + "missing field `framework` at line 1 column 2"},
      {outcome<Deploy>, R"({"framework":"llamacpp","model":"m","backend":null})",
       k422 + "backend: invalid type: null, expected a string at line 1 column 50"},
      {outcome<Deploy>, R"({"framework":"llamacpp","model":"m","port":70000})",
       k422 + "port: invalid value: integer `70000`, expected u16 at line 1 column 48"},
      {outcome<Deploy>, R"({"framework":"llamacpp","model":"m","model":"n"})",
       k422 + "duplicate field `model` at line 1 column 43"},
      {outcome<Deploy>, R"(["llamacpp"])",
       k422 +
           "invalid length 1, expected struct DeployRequest with 4 elements at line 1 column 12"},
      {outcome<Deploy>, "[]",
       k422 + "invalid length 0, expected struct DeployRequest with 4 elements at line 1 column 2"},
      {outcome<Deploy>, R"(["f","m","cpu",1,2])", k400 + "trailing characters at line 1 column 18"},
      {outcome<Deploy>, R"({"framework":"f","model":"m","port":65536})",
       k422 + "port: invalid value: integer `65536`, expected u16 at line 1 column 41"},
      {outcome<Deploy>, R"({"framework":"f","model":"m","port":-1})",
       k422 + "port: invalid value: integer `-1`, expected u16 at line 1 column 38"},
      {outcome<Deploy>, R"({"framework":"f","model":"m","port":8080.5})",
       k422 + "port: invalid type: floating point `8080.5`, expected u16 at line 1 column 42"},
      {outcome<Deploy>, R"({"framework":"f","model":"m","port":"80"})",
       k422 + "port: invalid type: string \"80\", expected u16 at line 1 column 40"},
      {outcome<Deploy>, R"({"Framework":"llamacpp","model":"m"})",
       k422 + "missing field `framework` at line 1 column 36"},
      {outcome<CloudChat>, R"({"model":"x"})",
       k422 + "missing field `message` at line 1 column 13"},
      {outcome<CloudChat>, "[]",
       k422 + "invalid length 0, expected struct CloudChat with 2 elements at line 1 column 2"},
  });
}

// An absent agent_llm and a null one mean different things: absent keeps the stored endpoint, null
// clears it, and an object or array sets a new one. Code that folds null into absent would lose
// the clear action.
TEST(RequestBodies, SettingsKeepClearOrSetTheEndpoint) {
  using Action = LlmChange::Action;
  const SettingsIn empty = read_body_as<SettingsIn>("{}");
  EXPECT_EQ(empty.language, std::nullopt);
  EXPECT_EQ(empty.arena_notes, std::nullopt);
  EXPECT_EQ(empty.agent_llm.action, Action::keep);
  // All three fields may be left out, so an empty array is valid and leaves agent_llm absent,
  // which is keep.
  EXPECT_EQ(read_body_as<SettingsIn>("[]").agent_llm.action, Action::keep);
  EXPECT_EQ(read_body_as<SettingsIn>(R"({"agent_llm": null})").agent_llm.action, Action::clear);
  // agent_llm is the third element, so this null is an explicit one and clears, unlike the empty
  // array above.
  EXPECT_EQ(read_body_as<SettingsIn>("[null, null, null]").agent_llm.action, Action::clear);
  const SettingsIn full = read_body_as<SettingsIn>(R"({"language":"en","arena_notes":"n"})");
  EXPECT_EQ(full.language, "en");
  EXPECT_EQ(full.arena_notes, "n");
  // The key is optional: absent, null and a two-element array all give no api_key, but the action
  // is still set.
  for (const std::string body :
       {R"({"agent_llm": {"base_url": "x", "model": "m"}})",
        R"({"agent_llm": {"base_url": "x", "model": "m", "api_key": null}})",
        R"({"agent_llm": ["x", "m"]})"}) {
    const SettingsIn s = read_body_as<SettingsIn>(body);
    EXPECT_EQ(s.agent_llm.action, Action::set) << body;
    EXPECT_EQ(s.agent_llm.llm.base_url, "x") << body;
    EXPECT_EQ(s.agent_llm.llm.model, "m") << body;
    EXPECT_EQ(s.agent_llm.llm.api_key, std::nullopt) << body;
  }
  EXPECT_EQ(read_body_as<SettingsIn>(R"({"agent_llm":["x","m","k"]})").agent_llm.llm.api_key, "k");
  // The last key does not win: a null followed by an object is refused at the second key, column
  // 31, instead of being read as set. Errors inside the endpoint name agent_llm first, yet their
  // columns still count from the start of the whole body.
  check({
      {outcome<SettingsIn>, R"({"agent_llm": null, "agent_llm": {"base_url": "x", "model": "m"}})",
       k422 + "duplicate field `agent_llm` at line 1 column 31"},
      {outcome<SettingsIn>, R"({"agent_llm": {"base_url": "x"}})",
       k422 + "agent_llm: missing field `model` at line 1 column 31"},
      {outcome<SettingsIn>, R"({"agent_llm": "x"})",
       k422 + "agent_llm: invalid type: string \"x\", expected struct LlmIn at line 1 column 17"},
      {outcome<SettingsIn>, R"({"agent_llm": []})",
       k422 + "agent_llm: invalid length 0, expected struct LlmIn with 3 elements at line 1 column "
              "16"},
      {outcome<SettingsIn>, R"({"agent_llm": ["x"]})",
       k422 + "agent_llm: invalid length 1, expected struct LlmIn with 3 elements at line 1 column "
              "19"},
      {outcome<SettingsIn>, R"({"language": 1})",
       k422 + "language: invalid type: integer `1`, expected a string at line 1 column 14"},
  });
}

// deserialize takes the text alone and throws json::ReadError, so the expected messages have no
// status prefix and no field path, even for a wrong type inside base_url.
TEST(RequestBodies, LlmInAsARawBodyNamesNoPath) {
  const LlmIn llm = LlmIn::deserialize(R"({"base_url":"b","model":"m","api_key":"k"})");
  EXPECT_EQ(llm.base_url, "b");
  EXPECT_EQ(llm.api_key, "k");
  struct Failure {
    std::string body, text;
  };
  // The object in the trailing-character rows ends at byte 31. With a space and then x the error
  // is at 33; a form feed directly after it is refused at 32, because JSON does not count that
  // character as whitespace.
  const Failure failures[] = {
      {R"({"base_url": "x"})", "missing field `model` at line 1 column 17"},
      {R"({"base_url": 5, "model": "m"})",
       "invalid type: integer `5`, expected a string at line 1 column 14"},
      {R"({"base_url": "x", "model": "m"} x)", "trailing characters at line 1 column 33"},
      {"{\"base_url\": \"x\", \"model\": \"m\"}\f", "trailing characters at line 1 column 32"},
      {"null", "invalid type: null, expected struct LlmIn at line 1 column 4"},
  };
  for (const Failure& f : failures) {
    try {
      LlmIn::deserialize(f.body);
      // Reached only when the text was accepted, which would otherwise pass unnoticed.
      ADD_FAILURE() << f.body;
    } catch (const json::ReadError& e) {
      EXPECT_EQ(e.message(), f.text) << f.body;
    }
  }
}

TEST(RequestBodies, ChatTurnsAndFeedback) {
  // The array form puts session_id first, so the message is the second element and a null has to
  // hold the first place.
  for (const std::string body : {R"({"message": "hi", "session_id": null, "action": null})",
                                 R"({"message": "hi"})", R"([null, "hi"])"}) {
    const ChatIn c = read_body_as<ChatIn>(body);
    EXPECT_EQ(c.message, "hi") << body;
    EXPECT_EQ(c.session_id, std::nullopt) << body;
    EXPECT_EQ(c.action, std::nullopt) << body;
  }
  EXPECT_EQ(read_body_as<ChatIn>(R"({"message": ""})").message, "");
  EXPECT_EQ(read_body_as<ChatIn>(R"(["s","m","a"])").action, "a");
  EXPECT_EQ(read_body_as<FeedbackIn>(R"({"turn": 2})").rating, std::nullopt);
  EXPECT_EQ(read_body_as<FeedbackIn>("[2]").turn, 2u);
  // The largest unsigned 64-bit value must come through exactly; going through a double would
  // round it.
  EXPECT_EQ(read_body_as<TurnIn>(R"({"turn":18446744073709551615})").turn, 18446744073709551615u);
  EXPECT_EQ(read_body_as<RenameIn>(R"({"title":"新标题"})").title, "新标题");
  // An empty ChatIn array reports length 1, not 0: session_id may be missing, so reading gets past
  // it and stops at message, the element with index 1. [null] gives the same length and differs
  // only in the column, 6 instead of 2. TurnIn needs its first element and therefore reports 0.
  check({
      {outcome<ChatIn>, "[]",
       k422 + "invalid length 1, expected struct ChatIn with 3 elements at line 1 column 2"},
      {outcome<ChatIn>, "[null]",
       k422 + "invalid length 1, expected struct ChatIn with 3 elements at line 1 column 6"},
      {outcome<ChatIn>, "{}", k422 + "missing field `message` at line 1 column 2"},
      {outcome<FeedbackIn>, R"({"turn": "2"})",
       k422 + "turn: invalid type: string \"2\", expected u64 at line 1 column 12"},
      {outcome<FeedbackIn>, R"({"rating": "up"})",
       k422 + "missing field `turn` at line 1 column 16"},
      {outcome<TurnIn>, R"({"turn": -1})",
       k422 + "turn: invalid value: integer `-1`, expected u64 at line 1 column 11"},
      {outcome<TurnIn>, "[]",
       k422 + "invalid length 0, expected struct TurnIn with 1 element at line 1 column 2"},
      {outcome<RenameIn>, "{}", k422 + "missing field `title` at line 1 column 2"},
  });
}

TEST(RequestBodies, OnlineAgentRoutes) {
  EXPECT_EQ(read_body_as<Need>(R"(["x"])").need, "x");
  EXPECT_EQ(read_body_as<Email>(R"({"email":"a@b"})").email, "a@b");
  EXPECT_EQ(read_body_as<Question>(R"({"question":"q"})").question, "q");
  EXPECT_EQ(read_body_as<Text>(R"({"text":""})").text, "");
  // As an array, stage comes before choice.
  const Choice choice = read_body_as<Choice>(R"(["s","c"])");
  EXPECT_EQ(choice.stage, "s");
  EXPECT_EQ(choice.choice, "c");
  const IssueReq issue = read_body_as<IssueReq>(R"({"error_text":"e","step_id":"s1"})");
  EXPECT_EQ(issue.step_id, "s1");
  EXPECT_EQ(issue.error_text, "e");

  // With nothing given, confirm is false but report_issue is true, so a run counts as unconfirmed
  // until the client says otherwise.
  for (const std::string body : {"{}", "[]"}) {
    const RunReq r = read_body_as<RunReq>(body);
    EXPECT_FALSE(r.confirm) << body;
    EXPECT_TRUE(r.report_issue) << body;
    EXPECT_EQ(r.timeout_seconds, std::nullopt) << body;
    EXPECT_EQ(r.source, std::nullopt) << body;
  }
  for (const std::string body : {R"({"confirm": true})", "[true]"}) {
    const RunReq r = read_body_as<RunReq>(body);
    EXPECT_TRUE(r.confirm) << body;
    EXPECT_TRUE(r.report_issue) << body;
  }
  EXPECT_EQ(read_body_as<RunReq>(R"({"timeout_seconds": null})").timeout_seconds, std::nullopt);
  EXPECT_EQ(read_body_as<RunReq>(R"({"timeout_seconds": 18446744073709551615})").timeout_seconds,
            18446744073709551615u);
  // The array order is confirm, report_issue, timeout_seconds, source.
  EXPECT_EQ(read_body_as<RunReq>(R"([false, false, 60, "hf-mirror"])").source, "hf-mirror");
  EXPECT_EQ(read_body_as<RunReq>(R"({"run_sha256": "ab"})").run_sha256, "ab");
  EXPECT_EQ(read_body_as<RunReq>("{}").run_sha256, std::nullopt);
  // note may be left out and is then an empty string, not an empty optional; an explicit null is
  // refused in the table below.
  for (const std::string body : {R"({"success": true})", "[true]"}) {
    const ResultReq r = read_body_as<ResultReq>(body);
    EXPECT_TRUE(r.success) << body;
    EXPECT_EQ(r.note, "") << body;
  }
  // The timeout must be written as an integer: 1e3 is a whole number but is read as floating point
  // and refused as 1000.0. 18446744073709551616 is one above the 64-bit maximum, so it too becomes
  // floating point, which explains the rounded digits in its message. When several fields are
  // missing, the first one in field order is named, as {} for Choice shows with stage.
  check({
      {outcome<Need>, "[]",
       k422 + "invalid length 0, expected struct Need with 1 element at line 1 column 2"},
      {outcome<Choice>, R"({"choice":"c"})", k422 + "missing field `stage` at line 1 column 14"},
      {outcome<Choice>, "{}", k422 + "missing field `stage` at line 1 column 2"},
      {outcome<Choice>, R"(["s"])",
       k422 + "invalid length 1, expected struct Choice with 2 elements at line 1 column 5"},
      {outcome<IssueReq>, "{}", k422 + "missing field `step_id` at line 1 column 2"},
      {outcome<RunReq>, R"({"report_issue": null})",
       k422 + "report_issue: invalid type: null, expected a boolean at line 1 column 21"},
      {outcome<RunReq>, R"({"confirm": null})",
       k422 + "confirm: invalid type: null, expected a boolean at line 1 column 16"},
      {outcome<RunReq>, R"({"confirm": 1})",
       k422 + "confirm: invalid type: integer `1`, expected a boolean at line 1 column 13"},
      {outcome<RunReq>, R"({"timeout_seconds": -1})",
       k422 + "timeout_seconds: invalid value: integer `-1`, expected u64 at line 1 column 22"},
      {outcome<RunReq>, R"({"timeout_seconds": 1.5})",
       k422 +
           "timeout_seconds: invalid type: floating point `1.5`, expected u64 at line 1 column 23"},
      {outcome<RunReq>, R"({"timeout_seconds": 1e3})",
       k422 + "timeout_seconds: invalid type: floating point `1000.0`, expected u64 at line 1 "
              "column 23"},
      {outcome<RunReq>, R"({"timeout_seconds": 18446744073709551616})",
       k422 +
           "timeout_seconds: invalid type: floating point `18446744073709552000.0`, expected u64 "
           "at line 1 column 40"},
      {outcome<RunReq>, R"({"timeout_seconds": "60"})",
       k422 + "timeout_seconds: invalid type: string \"60\", expected u64 at line 1 column 24"},
      {outcome<RunReq>, R"({"confirm":true,"confirm":true})",
       k422 + "duplicate field `confirm` at line 1 column 25"},
      {outcome<ResultReq>, R"({"success": true, "note": null})",
       k422 + "note: invalid type: null, expected a string at line 1 column 30"},
      {outcome<ResultReq>, R"({"note": "x"})",
       k422 + "missing field `success` at line 1 column 13"},
      {outcome<ResultReq>, "[]",
       k422 + "invalid length 0, expected struct ResultReq with 2 elements at line 1 column 2"},
  });
}

}  // namespace
}  // namespace pxk::server
