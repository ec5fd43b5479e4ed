/*
 * Drives the client's calls against a scripted fake server and checks both the traffic and what is
 * left on disk. send_and_wait posts a SendMessage, stores the session record, then pauses and asks
 * GetTask until the task leaves the submitted and working states; a2a_call makes a single call and
 * returns its result or throws an Error. The fixture supplies the server, the configuration and a
 * clock that records pauses, so timing is asserted from the list of sleeps. A script sets replies
 * in advance, and requests beyond it get the fake's own answers.
 */
#include "core/arena/transport.hpp"

#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "common/error.hpp"
#include "core/arena/session_store.hpp"
#include "core/arena/task_reply.hpp"
#include "core/paths.hpp"
#include "support/arena_fixture.hpp"
#include "support/curl_texts.hpp"
#include "support/error_of.hpp"
#include "support/patterns.hpp"

namespace pxk::arena {
namespace {

using nlohmann::json;
using std::chrono::seconds;
using testing::error_of;

// The messageId is fixed so that the first test can spell out the complete request body.
json message(const std::string& action) {
  return {{"messageId", "m-1"},
          {"parts", json::array({{{"data", {{"action", action}}}}})},
          {"role", "ROLE_USER"}};
}

class Transport : public testing::ArenaTest {
 protected:
  // Without a token a call is refused before anything is sent, so every test starts logged in.
  Transport() { config.arena_token = arena.token(); }

  // Lists the methods in the order of the recorded requests. A request without an rpc_method adds
  // an empty text, so it still shows up as a mismatch.
  std::vector<std::string> rpc_methods() const {
    std::vector<std::string> out;
    for (const auto& r : arena.requests()) out.push_back(r.decoded.value("rpc_method", ""));
    return out;
  }
  std::optional<SessionRecord> stored(const std::string& session_id) const {
    return load_session(config, session_id);
  }
};

// The reply to SendMessage already carries a finished task, so the wait ends without a pause or a
// GetTask, yet the session is still recorded.
TEST_F(Transport, ASettledAnswerNeedsNoPollAndIsRemembered) {
  arena.add_turns({{{"action", "ask"}, {"kind", "answer"}, {"context_id", "ctx-a"}}});
  const json task = send_and_wait(client(), message("ask"));

  EXPECT_EQ(task["status"]["state"], "TASK_STATE_COMPLETED");
  EXPECT_EQ(rpc_methods(), std::vector<std::string>{"SendMessage"});
  EXPECT_TRUE(clock.sleeps().empty());

  const auto sent = arena.requests_to("send_message");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/a2a");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + arena.token());
  EXPECT_EQ(sent[0].header("A2A-Version"), "1.0");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  // The request id differs from call to call, so it is checked against a pattern first and then
  // spliced into the expected body.
  const std::string id = sent[0].json().at("id");
  EXPECT_TRUE(std::regex_match(id, testing::kUuidV4)) << id;
  // Compared as text, which also pins the key order and the absence of spaces. returnImmediately
  // asks the server to hand back the task without waiting for it to finish, which is why polling
  // is needed at all.
  EXPECT_EQ(sent[0].body,
            R"({"id":")" + id +
                R"(","jsonrpc":"2.0","method":"SendMessage","params":{"configuration":)"
                R"({"returnImmediately":true},"message":{"messageId":"m-1","parts":[{"data":)"
                R"({"action":"ask"}}],"role":"ROLE_USER"}}})");

  const auto record = stored("ctx-a");
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["task_id"], "task-1");
  EXPECT_EQ((*record)["agent_url"], arena.agent_url());
  // Searches the raw log text, so the key would be found at any depth.
  EXPECT_EQ(testing::slurp(session_log_path(config, "ctx-a")).find("current_state"),
            std::string::npos);
}

// With polls set to 2 the first GetTask still reports a working task and the second the finished
// one. The client pauses before each poll, the first included, which gives two sleeps of 2 seconds
// for two polls.
TEST_F(Transport, AWorkingTaskIsPolledEveryTwoSecondsAndItsIdStoredRightAfterTheSend) {
  arena.add_turns({{{"kind", "plan"}, {"polls", 2}}});
  // Holds the first poll's reply until it is released, which opens a window for looking at the
  // disk in the middle of the wait.
  arena.script({{"routes", {{"get_task", {{"replies", {{{"hold", "poll"}}}}}}}}});
  const ArenaClient c = client();
  // Runs on its own thread because the call blocks while the reply is held. The client is captured
  // by reference and is declared earlier, so it outlives the future.
  auto waiting = std::async(std::launch::async, [&] { return send_and_wait(c, message("start")); });

  // While the first GetTask is held, the record already names the task.
  ASSERT_TRUE(testing::eventually([&] { return arena.requests_to("get_task").size() == 1; }));
  const auto early = stored("ctx-1");
  ASSERT_TRUE(early);
  EXPECT_EQ((*early)["task_id"], "task-1");
  // Has to come before get(), which would otherwise wait for a reply that is still held.
  arena.release("poll");

  const TaskReply reply = parse_task(waiting.get());
  EXPECT_EQ(reply.state, "completed");
  EXPECT_EQ(reply_schema(reply), "pexararun.plan/v1");
  EXPECT_EQ(rpc_methods(), (std::vector<std::string>{"SendMessage", "GetTask", "GetTask"}));
  for (const auto& poll : arena.requests_to("get_task")) {
    EXPECT_EQ(poll.json().at("params"), json({{"id", "task-1"}}));
  }
  EXPECT_EQ(clock.sleeps(), (std::vector<Clock::Duration>{seconds(2), seconds(2)}));
}

// State names are compared exactly. The short form "working" ends the wait like any other unlisted
// state, so the first two sends cause no GetTask.
TEST_F(Transport, OnlyTheExactSubmittedAndWorkingStatesKeepPolling) {
  arena.add_turns({{{"state", "working"}}, {{"state", "TASK_STATE_INPUT_REQUIRED"}}});
  const ArenaClient c = client();
  EXPECT_EQ(send_and_wait(c, message("a"))["status"]["state"], "working");
  EXPECT_EQ(send_and_wait(c, message("b"))["status"]["state"], "TASK_STATE_INPUT_REQUIRED");
  EXPECT_EQ(rpc_methods(), (std::vector<std::string>{"SendMessage", "SendMessage"}));

  const json submitted = {{"id", "t9"}, {"status", {{"state", "TASK_STATE_SUBMITTED"}}}};
  json settled = submitted;
  settled["status"]["state"] = "TASK_STATE_FAILED";
  // The two methods wrap their answers differently: SendMessage puts the task under result.task,
  // while for GetTask the result is the task itself. A failed task is returned to the caller and
  // not thrown.
  arena.script(
      {{"routes",
        {{"send_message", {{"replies", {{{"body", {{"result", {{"task", submitted}}}}}}}}}},
         {"get_task", {{"replies", {{{"body", {{"result", settled}}}}}}}}}}});
  EXPECT_EQ(send_and_wait(c, message("c")), settled);
  EXPECT_EQ(arena.requests_to("get_task").at(0).json().at("params"), json({{"id", "t9"}}));
}

// An empty result yields a null task, which parse_task accepts and turns into empty fields. With
// no session to name, not even the directory for the records is created.
TEST_F(Transport, AnAnswerWithoutATaskEndsTheWaitAndWritesNoRecord) {
  arena.script(
      {{"routes", {{"send_message", {{"replies", {{{"body", {{"result", json::object()}}}}}}}}}}});
  const json task = send_and_wait(client(), message("ask"));
  EXPECT_TRUE(task.is_null());
  const TaskReply reply = parse_task(task);
  EXPECT_EQ(reply.context_id, "");
  EXPECT_EQ(reply.text, "");
  EXPECT_TRUE(reply.data.is_null());
  EXPECT_FALSE(std::filesystem::exists(paths::home_dir(config) / "arena-sessions"));
}

// 15 minutes are 900 seconds, and at one poll every 2 seconds that makes 450 pauses and 450 polls;
// the scripted 1000 polls keep the task working beyond that. The record written after the send
// survives the failure, so the session can still be queried later, as the message tells the user.
TEST_F(Transport, ATaskStillWorkingAfterFifteenMinutesFailsAndStaysStored) {
  arena.add_turns({{{"polls", 1000}, {"context_id", "slow"}}});
  const Error e = error_of([&] { send_and_wait(client(), message("start")); });
  EXPECT_EQ(e.joined(), "Pexara Arena 15 分钟内没有答复，可稍后用会话号查询");
  EXPECT_EQ(clock.sleeps().size(), 450u);
  EXPECT_EQ(arena.requests_to("get_task").size(), 450u);
  EXPECT_EQ(stored("slow").value()["task_id"], "task-1");
}

// The task would go on working for several polls, so the single GetTask shows that a failed poll
// is not retried.
TEST_F(Transport, AFailedPollEndsTheWaitAtOnce) {
  arena.add_turns({{{"polls", 5}}});
  arena.script({{"routes", {{"get_task", {{"replies", {{{"status", 502}}}}}}}}});
  const Error e = error_of([&] { send_and_wait(client(), message("start")); });
  EXPECT_EQ(e.joined(), "Pexara Arena 返回 HTTP 502 Bad Gateway");
  EXPECT_EQ(arena.requests_to("get_task").size(), 1u);
}

// A call that fails before any answer leaves the client usable: the next poll over the same
// client fails, if at all, for its own cause, and the one after it is answered.
TEST_F(Transport, ACallThatFailsBeforeAnyAnswerLeavesTheClientUsable) {
  // Two replies are queued for the two rounds below. The third call finds the script used up and
  // gets the fake's own error for an unknown task id.
  const json elsewhere = {{"status", 307}, {"headers", {{"Location", pxk::testing::kFileAddress}}}};
  arena.script({{"routes", {{"get_task", {{"replies", {elsewhere, elsewhere}}}}}}});
  const ArenaClient c = client();
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(error_of([&] {
                a2a_call(c, "GetTask", {{"id", "task-x"}});
              }).joined(),
              std::string("连不上 Pexara Arena: ") + pxk::testing::kFileRedirectRefused);
  }
  EXPECT_EQ(error_of([&] {
              a2a_call(c, "GetTask", {{"id", "task-x"}});
            }).joined(),
            "Pexara Arena 错误：Task not found");
}

// A clock whose first pause is cut short by a stop request.
class StoppedInThePause final : public Clock {
 public:
  // Time stands still here, so the end of the wait cannot come from the 15 minute limit.
  TimePoint now() override { return {}; }
  // Triggers the stop itself and then reports the pause as interrupted. The client holds a token
  // of the same source, so it sees the request when the pause returns.
  bool sleep_for(Duration, std::stop_token) override {
    stop.request_stop();
    return false;
  }
  std::stop_source stop;
};

TEST_F(Transport, AStopRequestDuringThePauseEndsTheWait) {
  arena.add_turns({{{"polls", 5}}});
  // Declared before the client, which uses both its clock and its stop token, and so destroyed
  // after it.
  StoppedInThePause pause;
  const ArenaClient c(testing::test_context(config, pause).with_stop(pause.stop.get_token()));
  EXPECT_TRUE(error_of([&] { send_and_wait(c, message("start")); }).is_cancelled());
  EXPECT_TRUE(arena.requests_to("get_task").empty());
}

TEST_F(Transport, EveryFailureOfACallIsOneErrorText) {
  struct Case {
    std::string name;
    json reply;
    std::string error;
  };
  // The digits are followed by the two UTF-8 bytes of an accented letter, both above 126, which
  // makes the header value unusable as text.
  const std::string no_ascii = "12\xc3\xa9";
  // Retry-After is inserted as received, whether a number, a date or nothing; 60 stands in when
  // the header is missing or not plain ASCII. The HTTP status is judged before the body, so a 401
  // hides the JSON-RPC error it carries. In a body that is read, the mere presence of an error
  // member counts, even when it is null and a result stands beside it.
  const Case cases[] = {
      {"429 without Retry-After", {{"status", 429}}, "Pexara Arena 限流，60 秒后再试"},
      {"429 after 120 s",
       {{"status", 429}, {"headers", {{"Retry-After", "120"}}}},
       "Pexara Arena 限流，120 秒后再试"},
      {"429 with a date",
       {{"status", 429}, {"headers", {{"Retry-After", "Fri, 31 Dec 1999"}}}},
       "Pexara Arena 限流，Fri, 31 Dec 1999 秒后再试"},
      {"429 with a byte above 126",
       {{"status", 429}, {"headers", {{"Retry-After", no_ascii}}}},
       "Pexara Arena 限流，60 秒后再试"},
      {"429 with an empty value",
       {{"status", 429}, {"headers", {{"Retry-After", ""}}}},
       "Pexara Arena 限流， 秒后再试"},
      {"401 with a JSON-RPC error",
       {{"status", 401}, {"rpc_error", {{"code", 1}, {"message", "bad token"}}}},
       "Pexara Arena 凭据已失效，请重新登录（pxk login）"},
      {"500 whose body is not read",
       {{"status", 500}, {"text", "not json"}},
       "Pexara Arena 返回 HTTP 500 Internal Server Error"},
      {"404", {{"status", 404}, {"body", json::object()}}, "Pexara Arena 返回 HTTP 404 Not Found"},
      {"a status without a phrase",
       {{"status", 599}},
       "Pexara Arena 返回 HTTP 599 <unknown status code>"},
      {"a body that is not JSON",
       {{"text", "<html>oops</html>"}},
       "expected value at line 1 column 1"},
      {"a JSON-RPC error",
       {{"rpc_error", {{"code", -32000}, {"message", "boom"}}}},
       "Pexara Arena 错误：boom"},
      {"a JSON-RPC error without a text message",
       {{"rpc_error", {{"code", -32000}}}},
       "Pexara Arena 错误："},
      {"a null error member",
       {{"body", {{"error", nullptr}, {"result", 1}}}},
       "Pexara Arena 错误："},
  };
  // One client serves all rows, so a failure that spoiled it would show up in the next row.
  const ArenaClient c = client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    arena.replace_script({{"routes", {{"send_message", {{"replies", {k.reply}}}}}}});
    EXPECT_EQ(error_of([&] { send_and_wait(c, message("ask")); }).joined(), k.error);
  }
  // The fake's own rules: a task id it never handed out.
  EXPECT_EQ(error_of([&] {
              a2a_call(c, "GetTask", {{"id", "task-x"}});
            }).joined(),
            "Pexara Arena 错误：Task not found");
  // The scripted sends failed before yielding a task, so nothing was recorded.
  EXPECT_FALSE(std::filesystem::exists(paths::home_dir(config) / "arena-sessions"));
}

// A missing result is not an error: both an object without the member and a body that is a list
// give null.
TEST_F(Transport, AResultIsCopiedAndItsAbsenceIsNull) {
  struct Case {
    json body;
    json result;
  };
  const Case cases[] = {
      {{{"jsonrpc", "2.0"}, {"result", {{"a", 1}}}}, {{"a", 1}}},
      {{{"jsonrpc", "2.0"}}, nullptr},
      {json::array({1}), nullptr},
  };
  const ArenaClient c = client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.body.dump());
    arena.replace_script({{"routes", {{"get_task", {{"replies", {{{"body", k.body}}}}}}}}});
    // The scripted body is returned whatever the params are, so a null id is enough here.
    EXPECT_EQ(a2a_call(c, "GetTask", {{"id", nullptr}}), k.result);
  }
}

TEST_F(Transport, NoTokenSendsNothingAndNoAnswerIsTheConnectionError) {
  config.arena_token.reset();
  EXPECT_EQ(error_of([&] { a2a_call(client(), "GetTask", json::object()); }).joined(),
            "还没有登录（pxk login，用 GitHub 登录 Pexara Arena）");
  EXPECT_TRUE(arena.requests().empty());

  config.arena_token = arena.token();
  const ArenaClient c = client();
  // The client is built while the server still runs and the call comes after the stop, so it meets
  // a dead connection and not a missing token.
  arena.stop();
  const Error e = error_of([&] { a2a_call(c, "GetTask", json::object()); });
  // Compares the outer message alone, because joined() would append the cause of the connection
  // failure after a colon.
  EXPECT_EQ(e.message(), "连不上 Pexara Arena");
  EXPECT_EQ(e.kind(), ErrorKind::http_connect);
}

}  // namespace
}  // namespace pxk::arena
