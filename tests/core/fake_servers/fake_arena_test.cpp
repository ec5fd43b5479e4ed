// The fake Pexara Arena stands in for the service in every online-agent test; these checks pin
// what those tests rely on: the device login as the service runs it, the A2A rules and turns, and
// the scripted failures, each read back from the request log.
#include "fakes/fake_arena.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <nlohmann/json.hpp>

#include "support/files.hpp"

namespace pxk::fakes {
namespace {

using nlohmann::json;

// What one request brought back, in a form the tests can compare. Status 0 means that no response
// came at all. The body is a discarded JSON value when the text is not JSON, which is why the raw
// text is kept beside it.
struct Answer {
  int status = 0;
  json body;
  std::string text;
  // Gives an empty string for an absent header, so absent and empty look alike. The map compares
  // names by case, unlike HTTP, so a name must be spelt as the response carries it.
  std::string header(const std::string& name) const {
    return headers.count(name) ? headers.at(name) : "";
  }
  std::map<std::string, std::string> headers;
};

// Opens a fresh client for each call, so no connection is shared between requests, and a call may
// run on another thread, as the held reply test needs.
Answer post(const FakeProgram& fake, const std::string& path, const json& body,
            const httplib::Headers& headers = {}) {
  httplib::Client cli("127.0.0.1", fake.port());
  auto r = cli.Post(path, headers, body.dump(), "application/json");
  if (!r) return {};
  // With exceptions turned off, a body such as an HTML page yields a discarded value instead of
  // throwing out of the helper.
  Answer a{r->status, json::parse(r->body, nullptr, false), r->body, {}};
  for (const auto& [k, v] : r->headers) a.headers[k] = v;
  return a;
}

// Works like post() but leaves the headers empty, so header() on its result returns an empty
// string whatever the server sent.
Answer get(const FakeProgram& fake, const std::string& path, const httplib::Headers& headers = {}) {
  httplib::Client cli("127.0.0.1", fake.port());
  auto r = cli.Get(path, headers);
  if (!r) return {};
  return {r->status, json::parse(r->body, nullptr, false), r->body, {}};
}

// The /a2a route wants both of these: without the token it answers 401, and with the token but no
// version 400.
httplib::Headers a2a_headers(const std::string& token) {
  return {{"Authorization", "Bearer " + token}, {"A2A-Version", "1.0"}};
}

// Builds a message with a text part and a data part; the data is what sent_data() hands back
// later. No context or task is named, so a test that continues a conversation adds contextId or
// taskId to the message itself.
json send_message(const json& data, const std::string& id = "r1") {
  return {{"id", id},
          {"jsonrpc", "2.0"},
          {"method", "SendMessage"},
          {"params",
           {{"configuration", {{"returnImmediately", true}}},
            {"message",
             {{"messageId", "m1"},
              {"role", "ROLE_USER"},
              {"parts", json::array({{{"text", "hi"}}, {{"data", data}}})}}}}}};
}

json get_task(const std::string& task_id) {
  return {{"id", "r2"}, {"jsonrpc", "2.0"}, {"method", "GetTask"}, {"params", {{"id", task_id}}}};
}

TEST(FakeArena, DeviceLoginWaitsForApprovalThenIssuesTheTokenItAccepts) {
  FakeArena arena;
  const Answer start = post(arena, "/api/device/start", {{"install_id", "i-1"}, {"label", "x"}});
  ASSERT_EQ(start.status, 200);
  EXPECT_EQ(start.body["user_code"], "ABCD-EFGH");
  EXPECT_EQ(start.body["verification_uri"], arena.url("/device"));
  EXPECT_EQ(start.body["verification_uri_complete"], arena.url("/device?user_code=ABCD-EFGH"));
  EXPECT_EQ(start.body["expires_in"], 600);
  const json poll = {{"device_code", start.body["device_code"]}};

  // 428 is the answer while the login waits for approval. The same poll is sent again after the
  // approval and then gets the token.
  EXPECT_EQ(post(arena, "/api/device/token", poll).status, 428);
  // The fake accepts its token before any login is approved, so other tests can use arena.token()
  // without going through the login.
  EXPECT_EQ(get(arena, "/api/device/me", {{"Authorization", "Bearer " + arena.token()}}).status,
            200);

  // The verification page shows the code, and its button approves.
  const Answer page = get(arena, "/device");
  EXPECT_NE(page.text.find("<p id=\"user-code\">ABCD-EFGH</p>"), std::string::npos) << page.text;
  // Uses the client directly because post() sends JSON, while the button on the page submits a
  // form.
  httplib::Client cli("127.0.0.1", arena.port());
  auto approved =
      cli.Post("/device/approve", "user_code=ABCD-EFGH", "application/x-www-form-urlencoded");
  ASSERT_TRUE(approved);
  EXPECT_NE(approved->body.find("已授权 1 个设备登录"), std::string::npos) << approved->body;

  const Answer token = post(arena, "/api/device/token", poll);
  EXPECT_EQ(token.status, 200);
  // The install_id is the one given at the start; the poll carried nothing but the device code.
  EXPECT_EQ(token.body, json({{"install_id", "i-1"}, {"token", "arena-token-1"}}));

  const httplib::Headers bearer = {{"Authorization", "Bearer arena-token-1"}};
  EXPECT_EQ(get(arena, "/api/device/me", bearer).body["user"]["display_name"], "测试用户");
  EXPECT_EQ(get(arena, "/api/device/me", {{"Authorization", "Bearer other"}}).status, 401);
  EXPECT_EQ(post(arena, "/api/device/revoke", json::object(), bearer).status, 200);
  // The token that worked three requests earlier is refused once it has been revoked.
  EXPECT_EQ(get(arena, "/api/device/me", bearer).status, 401);

  // The log keeps the order of arrival and includes refused requests, such as the first poll with
  // 428 and the calls with 401.
  EXPECT_EQ(
      request_lines(arena.requests()),
      (std::vector<std::string>{
          "POST /api/device/start", "POST /api/device/token", "GET /api/device/me", "GET /device",
          "POST /device/approve", "POST /api/device/token", "GET /api/device/me",
          "GET /api/device/me", "POST /api/device/revoke", "GET /api/device/me"}));
  // Looked up by route name rather than by path. The two entries are the poll before the approval
  // and the one after it.
  EXPECT_EQ(arena.requests_to("device_token").size(), 2u);
}

TEST(FakeArena, ScriptedStatusesComeFirstThenTheLoginApprovesItselfAfterItsPendingPolls) {
  // A null in the script removes the field from the reply, and 600.0 stays a floating-point
  // number, so a client can be tested against both oddities.
  FakeArena arena(json{{"pending_polls", 2},
                       {"device_start", {{"interval", nullptr}, {"expires_in", 600.0}}},
                       {"routes", {{"device_token", {{"replies", {{{"status", 500}}}}}}}}});
  const Answer start = post(arena, "/api/device/start", json::object());
  EXPECT_FALSE(start.body.contains("interval"));
  EXPECT_TRUE(start.body["expires_in"].is_number_float());
  const json poll = {{"device_code", start.body["device_code"]}};
  std::vector<int> statuses;
  // The scripted 500 does not use up a pending poll: 500 comes first, then the two polls with 428,
  // and the fourth gets the token with nobody pressing the button.
  for (int i = 0; i < 4; ++i) statuses.push_back(post(arena, "/api/device/token", poll).status);
  EXPECT_EQ(statuses, (std::vector<int>{500, 428, 428, 200}));

  EXPECT_EQ(post(arena, "/api/device/token", {{"device_code", "nope"}}).status, 400);
  EXPECT_EQ(arena.approve(), 0);  // nothing waits any more
}

TEST(FakeArena, RegistrationSendsACodeAndVerifiesIt) {
  FakeArena arena(json{{"email_code", "424242"}});
  EXPECT_EQ(post(arena, "/a2a/register", {{"email", ""}}).status, 422);
  const Answer sent = post(arena, "/a2a/register", {{"email", "a@b.c"}, {"install_id", "i-9"}});
  EXPECT_EQ(sent.body, json({{"expires_in", 600}, {"status", "code_sent"}}));
  const json verify = {{"code", "000000"}, {"email", "a@b.c"}, {"install_id", "i-9"}};
  // A wrong code does not end the registration: the same address succeeds next with the right one.
  EXPECT_EQ(post(arena, "/a2a/register/verify", verify).status, 400);
  json right = verify;
  right["code"] = "424242";
  EXPECT_EQ(post(arena, "/a2a/register/verify", right).body,
            json({{"install_id", "i-9"}, {"token", "arena-token-1"}}));
}

TEST(FakeArena, A2aNeedsTheTokenAndVersionThenAnswersTurnsByAction) {
  // The turns are listed in the opposite order to their use. The first request has the action
  // "start", so it takes the second turn and leaves the "answer" turn waiting.
  FakeArena arena(json{
      {"token", "t-1"},
      {"turns",
       {{{"action", "answer"}, {"kind", "need_info"}},
        {{"action", "start"}, {"kind", "plan"}, {"polls", 2}, {"data", {{"title", "Install"}}}}}}});
  const json start = send_message({{"action", "start"}, {"need", "qwen"}});
  // The first request lacks both headers and gets 401, so the token is checked before the version.
  EXPECT_EQ(post(arena, "/a2a", start).status, 401);
  EXPECT_EQ(post(arena, "/a2a", start, {{"Authorization", "Bearer t-1"}}).status, 400);

  const Answer sent = post(arena, "/a2a", start, a2a_headers("t-1"));
  ASSERT_EQ(sent.status, 200);
  EXPECT_EQ(sent.body["id"], "r1");
  const json task = sent.body["result"]["task"];
  // The whole status object is compared: a working task has a state and no message yet.
  EXPECT_EQ(task["status"], json({{"state", "TASK_STATE_WORKING"}}));
  const std::string task_id = task["id"];
  // With polls set to 2, the first GetTask still finds the task working and the second finds it
  // settled.
  EXPECT_EQ(
      post(arena, "/a2a", get_task(task_id), a2a_headers("t-1")).body["result"]["status"]["state"],
      "TASK_STATE_WORKING");
  const json settled = post(arena, "/a2a", get_task(task_id), a2a_headers("t-1")).body["result"];
  EXPECT_EQ(settled["contextId"], task["contextId"]);
  EXPECT_EQ(settled["status"]["state"], "TASK_STATE_COMPLETED");
  const json parts = settled["status"]["message"]["parts"];
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], json({{"text", "Pexara Arena 测试回复（plan）"}}));
  EXPECT_EQ(parts[1]["data"]["schema"], "pexararun.plan/v1");
  // The title comes from the script's data, while the schema and the two steps are filled in by
  // the fake.
  EXPECT_EQ(parts[1]["data"]["title"], "Install");
  EXPECT_EQ(parts[1]["data"]["steps"].size(), 2u);

  // The answer turn waited for its action; with the turns used up, a plain answer.
  json answer = send_message({{"action", "answer"}, {"text", "8 GB"}});
  // Naming the context keeps the answer in the same conversation, though as a new message without
  // a taskId.
  answer["params"]["message"]["contextId"] = task["contextId"];
  const json next = post(arena, "/a2a", answer, a2a_headers("t-1")).body["result"]["task"];
  EXPECT_EQ(next["contextId"], task["contextId"]);
  // This turn sets no polls, so it is settled already in the reply to the message. A need_info
  // turn ends by asking for input rather than as completed.
  EXPECT_EQ(next["status"]["state"], "TASK_STATE_INPUT_REQUIRED");
  EXPECT_EQ(next["status"]["message"]["parts"][1]["data"]["schema"], "pexararun.need_info/v1");
  const json later = post(arena, "/a2a", send_message({{"action", "ask"}}), a2a_headers("t-1"))
                         .body["result"]["task"];
  EXPECT_EQ(later["status"]["message"]["parts"][1]["data"]["schema"], "pexararun.answer/v1");

  EXPECT_EQ(post(arena, "/a2a", get_task("task-x"), a2a_headers("t-1")).body["error"]["message"],
            "Task not found");
  const std::vector<json> data = arena.sent_data();
  // One entry for each SendMessage: the two refused for their headers, then start, answer and ask.
  // GetTask calls add none, and so the accepted start is at index 2.
  ASSERT_EQ(data.size(), 5u);
  EXPECT_EQ(data[2], json({{"action", "start"}, {"need", "qwen"}}));
  EXPECT_EQ(data[3]["action"], "answer");
}

TEST(FakeArena, AMessageNamingATaskContinuesItOrFindsItLost) {
  // Turns without an action are taken in order whatever the request says: "start" gets the plan
  // and "report_issue" the second turn.
  FakeArena arena(json{{"turns", {{{"kind", "plan"}}, {{"kind", "fix"}}}}});
  const json first =
      post(arena, "/a2a", send_message({{"action", "start"}}), a2a_headers(arena.token()))
          .body["result"]["task"];
  json next = send_message({{"action", "report_issue"}});
  // The taskId inside the message makes this a continuation, so the reply carries the same task id
  // rather than a new one.
  next["params"]["message"]["taskId"] = first["id"];
  next["params"]["message"]["contextId"] = first["contextId"];
  const json continued =
      post(arena, "/a2a", next, a2a_headers(arena.token())).body["result"]["task"];
  EXPECT_EQ(continued["id"], first["id"]);
  EXPECT_EQ(continued["contextId"], first["contextId"]);
  EXPECT_EQ(continued["status"]["message"]["parts"][1]["data"]["schema"], "pexararun.fix/v1");

  next["params"]["message"]["taskId"] = "task-lost";
  const Answer lost = post(arena, "/a2a", next, a2a_headers(arena.token()));
  // A lost task is a JSON-RPC error inside an HTTP 200, so a client has to look into the body. The
  // context still being known does not help.
  EXPECT_EQ(lost.status, 200);
  EXPECT_EQ(lost.body["error"], json({{"code", -32001}, {"message", "Task not found"}}));
  // The message is recorded even though its task was not found.
  EXPECT_EQ(arena.sent_data().back(), json({{"action", "report_issue"}}));
}

TEST(FakeArena, ScriptedFailuresAnswerBeforeTheFakesOwnRules) {
  // Each request to the route takes the next reply from the list, and the rules for token and
  // version apply again only when the list is empty.
  FakeArena arena(
      json{{"routes",
            {{"send_message",
              {{"replies",
                {{{"status", 429}, {"headers", {{"Retry-After", "120"}}}, {"body", json::object()}},
                 {{"status", 429}},
                 {{"rpc_error", {{"code", -32001}, {"message", "Task not found"}}}},
                 {{"text", "<html>oops</html>"}, {"content_type", "text/html"}}}}}}}}});
  const json message = send_message({{"action", "ask"}}, "r7");
  const Answer limited = post(arena, "/a2a", message);  // no token: the script answers first
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.header("Retry-After"), "120");
  const Answer bare = post(arena, "/a2a", message);
  EXPECT_EQ(bare.status, 429);
  EXPECT_EQ(bare.header("Retry-After"), "");
  // For rpc_error the script gives only the error object; the fake wraps it in an envelope with
  // the id of the request, here "r7".
  EXPECT_EQ(post(arena, "/a2a", message).body,
            json({{"error", {{"code", -32001}, {"message", "Task not found"}}},
                  {"id", "r7"},
                  {"jsonrpc", "2.0"}}));
  const Answer html = post(arena, "/a2a", message);
  // The scripted reply names no status, so 200 is used.
  EXPECT_EQ(html.status, 200);
  EXPECT_EQ(html.text, "<html>oops</html>");
  EXPECT_EQ(post(arena, "/a2a", message).status, 401);  // the script is used up
}

TEST(FakeArena, AHeldReplyWaitsForItsRelease) {
  FakeArena arena(json{{"turns", {{{"kind", "answer"}, {"hold", "tool"}}}}});
  // The post blocks until the reply is released, so it needs its own thread. The async policy
  // matters: a deferred call would start only at get(), and the wait below would never see the
  // message.
  auto sent = std::async(std::launch::async, [&] {
    return post(arena, "/a2a", send_message({{"action", "ask"}}), a2a_headers(arena.token()));
  });
  // The message is recorded before the reply is held, which makes it a dependable sign that the
  // request has arrived.
  ASSERT_TRUE(pxk::testing::eventually([&] { return arena.sent_data().size() == 1; }));
  // A wait of zero seconds only asks for the state, and a timeout means that the reply is still
  // being held.
  EXPECT_EQ(sent.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  arena.release("tool");
  EXPECT_EQ(sent.get().body["result"]["task"]["status"]["state"], "TASK_STATE_COMPLETED");
}

TEST(FakeArena, AMalformedScriptIsRefusedWithWhatIsWrong) {
  try {
    // The key is "poll" where the script knows "polls". The constructor throws, so a misspelt key
    // cannot quietly leave a test running with default behaviour.
    FakeArena arena(json{{"turns", {{{"kind", "plan"}, {"poll", 1}}}}});
    ADD_FAILURE() << "started";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("turns: unknown key `poll`"), std::string::npos)
        << e.what();
  }
  FakeArena arena;
  try {
    // A script given to a running fake is checked as strictly as one given at construction, and
    // the error names the place within it, "routes." followed by the unknown name.
    arena.script({{"routes", {{"send_mesage", json::object()}}}});
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("routes.send_mesage: unknown route"), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace pxk::fakes
