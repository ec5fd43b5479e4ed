// The fakes are shared by many tests; these checks pin the behaviours those tests rely on.
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <nlohmann/json.hpp>

#include "fakes/chat_model.hpp"
#include "fakes/release_host.hpp"
#include "fakes/test_ca.hpp"
#include "support/files.hpp"

namespace pxk::fakes {
namespace {

using nlohmann::json;

// Fills position i with the letter 'a' + i % 26, so a body that starts at the wrong place shows:
// 1000 % 26 is 12, so byte 1000 is 'm', while a body wrongly begun at 0 would start with 'a'.
std::string bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// Each request to /f.bin uses up the next queued reply, so the requests below must keep the order
// of the script. Adding or dropping one request shifts every later expectation.
TEST(ReleaseHostFake, ServesRangesAndScriptedFaults) {
  ReleaseHost host;
  const std::string file = bytes(5000);
  host.add_file("/f.bin", file);
  // Its script follows the fakes' convention; Behaviour is the shorthand of the same replies.
  host.script({{"routes",
                {{"/f.bin",
                  {{"replies", {json::object(), {{"ignore_range", true}}, {{"status", 416}}}}}}}}});
  // These go behind the three scripted replies, which makes seven in the queue. The first scripted
  // one is an empty object, meaning the file is served as usual.
  host.then("/f.bin", Behaviour::chunked())
      .then("/f.bin", Behaviour::drop_after(100))
      .then("/f.bin", Behaviour::bad_content_range())
      .then("/f.bin", Behaviour::wrong_bytes());
  httplib::Client cli("127.0.0.1", host.port());

  // The end of a Content-Range is inclusive: from 1000 to the last byte, 4999, is 4000 bytes of
  // the 5000.
  auto r = cli.Get("/f.bin", {{"Range", "bytes=1000-"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 206);
  EXPECT_EQ(r->body, file.substr(1000));
  EXPECT_EQ(r->get_header_value("Content-Range"), "bytes 1000-4999/5000");

  // With ignore_range the host answers 200 and the whole file, so a client that resumes must look
  // at the status before it appends.
  r = cli.Get("/f.bin", {{"Range", "bytes=1000-"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, file);

  // Offset 5000 is one past the last byte. The 416 comes from the script here, not from the host's
  // own reading of the range.
  r = cli.Get("/f.bin", {{"Range", "bytes=5000-"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 416);

  // A chunked reply announces no length, and it carries the whole file although a range was asked
  // for.
  r = cli.Get("/f.bin", {{"Range", "bytes=10-"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(r->has_header("Content-Length"));
  EXPECT_EQ(r->body, file);

  // The bytes are gathered through a receiver because a broken transfer gives an empty result,
  // with no response to read a body from.
  std::string got;
  r = cli.Get("/f.bin", [&](const char* d, size_t n) {
    got.append(d, n);
    return true;
  });
  // The drop makes the request fail, yet the 100 bytes sent before it have reached the receiver.
  EXPECT_FALSE(r);
  EXPECT_EQ(got, file.substr(0, 100));

  // The status claims a partial reply, but header and body both start at 0 instead of 1000. Only a
  // client that compares Content-Range with its own offset notices.
  r = cli.Get("/f.bin", {{"Range", "bytes=1000-"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 206);
  EXPECT_EQ(r->get_header_value("Content-Range"), "bytes 0-4999/5000");
  EXPECT_EQ(r->body, file);

  // The size is right and the content is not, so a length check passes and only comparing the
  // bytes (or a hash of them) finds the fault.
  r = cli.Get("/f.bin");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.size(), file.size());
  EXPECT_NE(r->body, file);

  r = cli.Get("/missing");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);

  // Seven requests for /f.bin and the one for /missing: a request that ends in 404 is recorded
  // too. Index 6 is the plain GET of the wrong bytes, and a header that was not sent reads as an
  // empty string.
  const auto seen = host.requests();
  ASSERT_EQ(seen.size(), 8u);
  EXPECT_EQ(seen[0].header("Range"), "bytes=1000-");
  EXPECT_EQ(seen[6].header("Range"), "");
  EXPECT_EQ(seen[7].path, "/missing");
}

TEST(ReleaseHostFake, StandingRepliesPaceAndScriptsItRefuses) {
  ReleaseHost host;
  host.add_file("/f.bin", bytes(100));
  host.replace_script({{"pace", {{"piece", 10}, {"pause_us", 0}}},
                       {"routes", {{"/f.bin", {{"always", {{"headers", {{"X-Fake", "1"}}}}}}}}}});
  // A queued reply goes before the standing one: the first GET gets this 503, and the later ones
  // fall through to `always`.
  host.then("/f.bin", Behaviour::answer(503));
  httplib::Client cli("127.0.0.1", host.port());
  auto r = cli.Get("/f.bin");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->body, "fake release host: status 503");
  // Two rounds show that the standing reply is not used up. The pace cuts the 100 bytes into
  // pieces of 10, and the client must still see one whole body.
  for (int i = 0; i < 2; ++i) {
    r = cli.Get("/f.bin");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, bytes(100));
    EXPECT_EQ(r->get_header_value("X-Fake"), "1");
  }

  // Turns a refusal into its message and an accepted script into "accepted", so one comparison
  // checks both that the script is refused and why. An exception of another type is not caught
  // here and fails the test.
  const auto refused = [&](const json& script) {
    try {
      host.script(script);
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  // A bad value is reported by its key, an unknown key by its whole path in the script.
  EXPECT_EQ(refused({{"routes", {{"/f.bin", {{"always", {{"drop_after", -1}}}}}}}}),
            "reply: drop_after: bytes");
  EXPECT_EQ(refused({{"routes", {{"/f.bin", {{"always", {{"chunky", true}}}}}}}}),
            "routes./f.bin.always: unknown key `chunky`");
  EXPECT_EQ(refused({{"pace", 5}}), "pace: {\"piece\": bytes, \"pause_us\": microseconds}");
}

TEST(ReleaseHostFake, SpeaksHttpsWithTheTestCa) {
  // Declared before the host, which is given its address, so it is destroyed after the host.
  TestCa ca;
  ReleaseHost host(&ca);
  host.add_file("/m.gguf", "model bytes");
  httplib::SSLClient cli("127.0.0.1", host.port());
  cli.set_ca_cert_path(path_text(ca.ca_file()).c_str());
  cli.enable_server_certificate_verification(true);
  auto r = cli.Get("/m.gguf");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->body, "model bytes");
  // rfind with position 0 can only match at the start, so this is a test for the prefix; the port
  // after it varies.
  EXPECT_EQ(host.url("/m.gguf").rfind("https://127.0.0.1:", 0), 0u);

  // The counterpart of the client above: with no CA file to load, verification must fail and the
  // request gives no response. Without this, the first half could pass with a client that checks
  // nothing.
  httplib::SSLClient untrusting("127.0.0.1", host.port());
  untrusting.set_ca_cert_path("/nonexistent");
  untrusting.enable_server_certificate_verification(true);
  EXPECT_FALSE(untrusting.Get("/m.gguf"));
}

// then() queues an answer for one call, so the second POST gets the fake's built-in reply.
TEST(ChatModelFake, ScriptsRepliesAndRecordsCalls) {
  ChatModel model;
  model.then("/v1/chat/completions", {500, R"({"error":"boom"})"});
  model.set_reply("/health", {204, ""});
  httplib::Client cli("127.0.0.1", model.port());

  auto r = cli.Post("/v1/chat/completions", {{"Authorization", "Bearer k"}}, R"({"a":1})",
                    "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  r = cli.Post("/v1/chat/completions", "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("你好，我是测试模型。"), std::string::npos);
  EXPECT_EQ(cli.Get("/health")->status, 204);
  EXPECT_EQ(cli.Get("/v1/models")->status, 200);
  EXPECT_EQ(cli.Get("/other")->status, 404);

  // Narrows the record to one path. The lower-case name finds the header sent as "Authorization",
  // so the lookup ignores case.
  const auto calls = model.calls_to("/v1/chat/completions");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].header("authorization"), "Bearer k");
  EXPECT_EQ(calls[0].body, R"({"a":1})");
  EXPECT_FALSE(calls[1].has_header("Authorization"));
  // Two POSTs and three GETs; the unknown path that got 404 counts as well.
  EXPECT_EQ(model.calls().size(), 5u);
}

// Each row pairs a short scripted reply with the message the fake must build from it. Calls
// without text give a null content, a missing id becomes call_1, call_2 by position, and arguments
// travel as JSON text, "{}" when none are given. Any tool call makes the finish reason
// "tool_calls", even beside text.
TEST(ChatModelFake, BuildsTheScriptedAnswersAndRecordsWhatWasAsked) {
  ChatModel model;
  struct Case {
    const char* name;
    json reply;
    json message;  // of the first choice
    const char* finish_reason;
  } cases[] = {
      {"text", {{"content", "好"}}, {{"role", "assistant"}, {"content", "好"}}, "stop"},
      {"tool call with id",
       {{"tool_calls", {{{"id", "c1"}, {"name", "ask_arena"}}}}},
       {{"role", "assistant"},
        {"content", nullptr},
        {"tool_calls",
         {{{"id", "c1"},
           {"type", "function"},
           {"function", {{"name", "ask_arena"}, {"arguments", "{}"}}}}}}},
       "tool_calls"},
      {"text and two calls",
       {{"content", "先问"},
        {"tool_calls",
         {{{"name", "answer_step"}, {"arguments", {{"a", 1}}}}, {{"name", "no_such_tool"}}}}},
       {{"role", "assistant"},
        {"content", "先问"},
        {"tool_calls",
         {{{"id", "call_1"},
           {"type", "function"},
           {"function", {{"name", "answer_step"}, {"arguments", R"({"a":1})"}}}},
          {{"id", "call_2"},
           {"type", "function"},
           {"function", {{"name", "no_such_tool"}, {"arguments", "{}"}}}}}}},
       "tool_calls"},
      {"reasoning",
       {{"content", " "}, {"reasoning_content", "想一想"}},
       {{"role", "assistant"}, {"content", " "}, {"reasoning_content", "想一想"}},
       "stop"},
  };
  // Queued in table order; the loop that sends the requests walks the same table, so each answer
  // meets its own row.
  for (const auto& c : cases) model.then_scripted("/v1/chat/completions", c.reply);
  // `body` is sent as it stands, with no choices built around it.
  model.then_scripted("/v1/chat/completions", {{"body", {{"id", "x"}}}});
  model.set_scripted("/other/models", {{"models", 3}});

  httplib::Client cli("127.0.0.1", model.port());
  for (const auto& c : cases) {
    auto r = cli.Post("/v1/chat/completions", R"({"n":1})", "application/json");
    ASSERT_TRUE(r) << c.name;
    const json choice = json::parse(r->body)["choices"][0];
    EXPECT_EQ(choice["message"], c.message) << c.name;
    EXPECT_EQ(choice["finish_reason"], c.finish_reason) << c.name;
  }
  EXPECT_EQ(cli.Post("/v1/chat/completions", "{}", "application/json")->body, R"({"id":"x"})");
  // The query does not keep the route from matching: `target` records it and `path` leaves it out.
  auto models = cli.Get("/other/models?limit=2");
  ASSERT_TRUE(models);
  const json list = json::parse(models->body);
  json ids = json::array();
  for (const auto& m : list["data"]) ids.push_back(m["id"]);
  EXPECT_EQ(ids, json({"model-1", "model-2", "model-3"}));

  // Four table rows, the raw body and the model list make six calls, kept in order of arrival.
  const auto calls = model.calls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].json(), json({{"n", 1}}));
  EXPECT_EQ(calls[5].target, "/other/models?limit=2");
  EXPECT_EQ(calls[5].path, "/other/models");
  EXPECT_LT(calls[4].at_ns, calls[5].at_ns);
}

TEST(ChatModelFake, AHeldAnswerWaitsForItsRelease) {
  ChatModel model;
  model.then_scripted("/v1/chat/completions", {{"content", "终于"}, {"hold", "reply"}});
  // launch::async is needed: a deferred task would not run before get(), so the call awaited below
  // would never arrive. A failed request returns a null value, which fails the last comparison
  // instead of reading a missing response.
  auto answer = std::async(std::launch::async, [&] {
    httplib::Client cli("127.0.0.1", model.port());
    auto r = cli.Post("/v1/chat/completions", "{}", "application/json");
    return r ? json::parse(r->body)["choices"][0]["message"]["content"] : json();
  });
  // Wait until the fake has the call. Before that, an unfinished answer would prove nothing about
  // the hold.
  ASSERT_TRUE(pxk::testing::eventually([&] { return model.calls().size() == 1; }));
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // The name must be the one given under `hold` in the script.
  model.release("reply");
  EXPECT_EQ(answer.get(), "终于");
}

TEST(ChatModelFake, AStopCallClosesItsPort) {
  ChatModel model;
  httplib::Client cli("127.0.0.1", model.port());
  auto r = cli.Post("/__fake/stop", "", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The stop call itself is still answered, so the port may close a little later; poll until a
  // request gets no response.
  EXPECT_TRUE(pxk::testing::eventually([&] { return !cli.Get("/v1/models"); }));
}

}  // namespace
}  // namespace pxk::fakes
