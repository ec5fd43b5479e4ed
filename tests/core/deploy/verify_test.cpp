/*
 * Drives the readiness wait and the trial chat against a local fake HTTP server, and checks both
 * the outcome and the requests that arrived. The wait tests use a fake clock, so limits of seconds
 * or minutes are counted in recorded sleeps of 500 ms and the number of attempts is exact. The
 * chat tests run on the system clock and look at how replies, usage figures and failures are read
 * from the response. Errors are mostly compared as their full joined text. The last test pins the
 * two JSON forms of the chat result.
 */
#include "core/deploy/verify.hpp"

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "fakes/chat_model.hpp"
#include "fakes/fake_clock.hpp"
#include "support/config.hpp"
#include "support/error_of.hpp"

namespace pxk::deploy::verify {
namespace {
using fakes::ChatModel;
using fakes::Reply;
using namespace std::chrono_literals;

// Nothing here touches the data home.
Context context_with(Clock& clock = system_clock()) {
  return testing::test_context(testing::test_config("/nonexistent/pxk-home"), clock);
}

// Turns the outcome into a string so that tables can compare it: empty means ready, otherwise it
// is the joined error. Only Error is caught; another exception would fail the test.
std::string wait_error(const std::string& url, std::optional<std::string> key,
                       std::chrono::seconds timeout, fakes::FakeClock& clock) {
  try {
    wait_ready(context_with(clock), url, key, timeout);
    return "";
  } catch (const Error& e) {
    return e.joined();
  }
}

TEST(WaitReady, PollsUntilA2xxOrTheTimeOut) {
  ChatModel server;
  const std::string url = server.url("/health");
  // The request counts follow from the 500 ms step: a 5 s limit allows attempts at 0, 0.5 and so
  // on up to 4.5 s, which makes 10, and none at 5 s itself. A 204 ends the wait at the first
  // attempt, since any 2xx will do here.
  struct Case {
    int status;
    std::string error;
    size_t requests;
  } cases[] = {
      {503, "5 秒内服务未就绪：" + url, 10},  // at 0, 0.5 … 4.5 s
      {404, "5 秒内服务未就绪：" + url, 10},
      {204, "", 1},
  };
  for (const auto& c : cases) {
    ChatModel s;
    s.set_reply("/health", {c.status, ""});
    fakes::FakeClock clock;
    const std::string u = s.url("/health");
    // Each round has a server of its own with its own address, so the expected message is rebuilt
    // with that address. The text in the table only decides whether an error is expected.
    std::string want = c.error.empty() ? "" : "5 秒内服务未就绪：" + u;
    EXPECT_EQ(wait_error(u, std::nullopt, 5s, clock), want) << c.status;
    EXPECT_EQ(s.calls().size(), c.requests) << c.status;
    for (auto d : clock.sleeps()) EXPECT_EQ(d, 500ms);
  }

  // Not yet, not yet, then ready.
  server.then("/health", {503, ""}).then("/health", {500, ""});
  // Replies queued with then() are used up first, even though this standing reply is set after
  // them. The wait therefore sees 503, 500 and 200, which gives the three requests counted below.
  server.set_reply("/health", {200, "ok"});
  fakes::FakeClock clock;
  EXPECT_EQ(wait_error(url, std::nullopt, 600s, clock), "");
  EXPECT_EQ(server.calls().size(), 3u);

  // A time-out of zero fails before any request.
  EXPECT_EQ(wait_error(url, std::nullopt, 0s, clock), "0 秒内服务未就绪：" + url);
  EXPECT_EQ(server.calls().size(), 3u);
}

TEST(WaitReady, AStartedServersWatchDecidesWhatCounts) {
  ChatModel server;
  server.set_reply("/health", {200, "ok"});
  const std::string url = server.url("/health");
  // Answers that the watch rejects are no answers: the wait runs to its limit.
  int asked = 0;
  fakes::FakeClock clock;
  // The second member is asked about a successful answer and returns whether it counts. This one
  // rejects the first 100, and the counter shows how often it was asked.
  const StartedWatch rejecting{{}, [&] { return ++asked > 100; }};
  EXPECT_EQ(testing::error_of([&] {
              wait_ready(context_with(clock), url, std::nullopt, 2s, rejecting);
            }).joined(),
            "2 秒内服务未就绪：" + url);
  // Four attempts fit into 2 s, at 0, 0.5, 1 and 1.5 s, and each 200 was put to the watch once.
  EXPECT_EQ(asked, 4);

  // What runs before an attempt ends the wait with its error, before any request.
  const StartedWatch exited{[] { throw Error("已退出"); }, {}};
  EXPECT_EQ(testing::error_of([&] {
              wait_ready(context_with(clock), url, std::nullopt, 2s, exited);
            }).joined(),
            "已退出");
  // Still the four requests of the first wait: the throwing hook ran before the second wait could
  // send one.
  EXPECT_EQ(server.calls().size(), 4u);

  // An answer that counts ends it.
  asked = 98;
  // Counting on from 98, the answers numbered 99 and 100 are rejected and 101 is accepted. That is
  // the third attempt, within the four that 2 s allow.
  EXPECT_NO_THROW(wait_ready(context_with(clock), url, std::nullopt, 2s, rejecting));
  EXPECT_EQ(asked, 101);
}

TEST(WaitReady, NoServerIsJustNotReady) {
  std::string url;
  {
    // The server lives only inside this block. Its address outlives it, so the wait is given a
    // port on which the fake no longer listens.
    ChatModel gone;
    url = gone.url("/live");
  }
  fakes::FakeClock clock;
  EXPECT_EQ(wait_error(url, std::nullopt, 2s, clock), "2 秒内服务未就绪：" + url);
  // A failed connection is paced like a bad status: one 500 ms sleep after each of the four
  // attempts.
  EXPECT_EQ(clock.sleeps().size(), 4u);
}

TEST(WaitReady, SendsTheKeyOnlyWhenThereIsOneAndNoUserAgent) {
  ChatModel server;
  fakes::FakeClock clock;
  // A missing key and an empty one must both leave the header out. The third key starts with a
  // blank, to show that the value is not trimmed.
  for (const std::optional<std::string>& key :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>(" sk-1")}) {
    EXPECT_EQ(wait_error(server.url("/v1/models"), key, 2s, clock), "");
  }
  const auto calls = server.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_FALSE(calls[0].has_header("Authorization"));
  EXPECT_FALSE(calls[1].has_header("Authorization"));
  EXPECT_EQ(calls[2].header("Authorization"),
            "Bearer  sk-1");  // sent unchanged (a server drops trailing blanks)
  for (const auto& c : calls) EXPECT_FALSE(c.has_header("User-Agent"));
}

TEST(TestChat, SendsTheFixedRequestAndReportsTheAnswer) {
  ChatModel server;
  const ChatReply r = test_chat(context_with(), server.base_url(), "qwen3-4b");
  EXPECT_EQ(r.reply, "你好，我是测试模型。");
  EXPECT_EQ(r.completion_tokens, 9u);
  EXPECT_EQ(r.tokens_per_second, std::nullopt);
  // The time is measured on the real clock, so only a range can be checked.
  EXPECT_GE(r.seconds, 0.0);
  EXPECT_LT(r.seconds, 60.0);

  const auto calls = server.calls_to("/v1/chat/completions");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "POST");
  // Compared as exact text, so the alphabetical order of the keys counts as well as their values.
  EXPECT_EQ(calls[0].body, R"({"chat_template_kwargs":{"enable_thinking":false},"max_tokens":128,)"
                           R"("messages":[{"content":"用一句话介绍你自己。","role":"user"}],)"
                           R"("model":"qwen3-4b","temperature":0.2})");
  EXPECT_EQ(calls[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(calls[0].has_header("Authorization"));
  EXPECT_FALSE(calls[0].has_header("User-Agent"));
}

TEST(TestChat, AnswersTable) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string reply;  // expected reply, or the error text when `error` is set
    bool error = false;
    // Only a non-negative integer is taken as a count. Both 12.0 and -3 give 0, the same as a
    // missing usage block, and neither makes the chat fail.
    uint64_t tokens = 0;
    // Looser than the token count: the integer 40 is read as 40.0, while the text "fast" leaves
    // the speed unset.
    std::optional<double> speed;
  } cases[] = {
      {"blank content, reasoning", 200,
       R"({"choices":[{"message":{"content":"  ","reasoning_content":"word "}}]})", "word", false,
       0, std::nullopt},
      {"content wins over reasoning", 200,
       R"({"choices":[{"message":{"content":" hi\n","reasoning_content":"x"}}]})", "hi", false, 0,
       std::nullopt},
      {"null content", 200, R"({"choices":[{"message":{"content":null}}]})",
       R"(推理返回为空：{"choices":[{"message":{"content":null}}]})", true, 0, std::nullopt},
      {"no choices", 200, R"({"id":"x"})", R"(推理返回为空：{"id":"x"})", true, 0, std::nullopt},
      {"empty choices", 200, R"({"choices":[]})", R"(推理返回为空：{"choices":[]})", true, 0,
       std::nullopt},
      {"500 with JSON", 500, R"({"error":{"message":"boom"}})",
       R"(推理请求失败 HTTP 500 Internal Server Error：{"error":{"message":"boom"}})", true, 0,
       std::nullopt},
      {"unregistered status", 599, R"({"z":1,"a":2})",
       R"(推理请求失败 HTTP 599 <unknown status code>：{"a":2,"z":1})", true, 0, std::nullopt},
      {"usage and timings", 200,
       R"({"choices":[{"message":{"content":"ok"}}],"usage":{"completion_tokens":12},)"
       R"("timings":{"predicted_per_second":33.5}})",
       "ok", false, 12, 33.5},
      {"tokens written as 12.0, integer speed", 200,
       R"({"choices":[{"message":{"content":"ok"}}],"usage":{"completion_tokens":12.0},)"
       R"("timings":{"predicted_per_second":40}})",
       "ok", false, 0, 40.0},
      {"negative tokens, speed as text", 200,
       R"({"choices":[{"message":{"content":"ok"}}],"usage":{"completion_tokens":-3},)"
       R"("timings":{"predicted_per_second":"fast"}})",
       "ok", false, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    ChatModel server;
    server.set_reply("/v1/chat/completions", {c.status, c.body});
    try {
      const ChatReply r = test_chat(context_with(), server.base_url(), "m");
      // Reached only when test_chat returned, so a row that expects an error fails here instead of
      // passing unnoticed; the handler below makes the opposite check.
      EXPECT_FALSE(c.error) << c.name;
      EXPECT_EQ(r.reply, c.reply) << c.name;
      EXPECT_EQ(r.completion_tokens, c.tokens) << c.name;
      EXPECT_EQ(r.tokens_per_second, c.speed) << c.name;
    } catch (const Error& e) {
      EXPECT_TRUE(c.error) << c.name << ": " << e.joined();
      EXPECT_EQ(e.joined(), c.reply) << c.name;
    }
  }
}

TEST(TestChat, BodyThatIsNotJsonFailsWithTheReadersErrorWhateverTheStatus) {
  // The body is parsed before the status is judged. A 502 with an HTML page therefore gives the
  // same kind of parse error as a 200, without the message used for failed requests.
  for (int status : {502, 200}) {
    ChatModel server;
    server.set_reply("/v1/chat/completions", {status, "<html>bad gateway</html>", "text/html"});
    try {
      test_chat(context_with(), server.base_url(), "m");
      ADD_FAILURE() << status;
    } catch (const Error& e) {
      EXPECT_NE(e.joined().find("at line 1 column 1"), std::string::npos) << e.joined();
      EXPECT_EQ(e.joined().find("推理请求失败"), std::string::npos) << e.joined();
    }
  }
}

TEST(TestChat, NoServerFailsWithTheClientsError) {
  std::string base;
  {
    ChatModel gone;
    base = gone.base_url();
  }
  EXPECT_THROW(test_chat(context_with(), base, "m"), Error);
}

TEST(ChatReply, BothJsonForms) {
  ChatReply r{"你好", 7, 1.0, std::nullopt};
  // The ordered form keeps reply first, while the plain form sorts its keys. An unset speed is
  // written as null rather than left out, so the set of keys stays the same.
  EXPECT_EQ(r.to_ordered_json().dump(),
            R"({"reply":"你好","completion_tokens":7,"seconds":1.0,"tokens_per_second":null})");
  EXPECT_EQ(r.to_json().dump(),
            R"({"completion_tokens":7,"reply":"你好","seconds":1.0,"tokens_per_second":null})");
  r.tokens_per_second = 4.0;
  EXPECT_EQ(r.to_ordered_json().dump(),
            R"({"reply":"你好","completion_tokens":7,"seconds":1.0,"tokens_per_second":4.0})");
}

}  // namespace
}  // namespace pxk::deploy::verify
