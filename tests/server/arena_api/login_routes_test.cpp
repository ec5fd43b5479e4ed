// The login routes against the fake Pexara Arena: the answers, what they leave in arena.json and
// the app-session marker.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "server/arena_api/service_fixture.hpp"
#include "support/files.hpp"

namespace pxk::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using pxk::testing::eventually;

// Sends requests to the login routes through call() and compares the answer with two files: the
// stored credentials and the app-session marker. A test first arranges those files with
// write_creds, sign_in or put_marker, then scripts or stops the fake, then calls the route. The
// state is made from config on the first call, so a test that changes config does so before it.
// The fake's record of requests shows what was really sent, or that nothing was.
class LoginRoutes : public testing::ArenaRoutesTest {
 protected:
  // The data home is created first because an ofstream does not make missing folders and would
  // fail without a word.
  void put_marker() {
    fs::create_directories(config.data_home.path);
    std::ofstream(marker()) << "1";
  }
  json body_of(const http::Response& r) { return json::parse(r.body); }
  // The doubled braces make an object whose "user" key holds another object. This is the fake's
  // own answer to an accepted token, expected back under "detail".
  const json user = {{"user", {{"display_name", "测试用户"}, {"login", "fake-user"}}}};
};

TEST_F(LoginRoutes, GetReportsTheDeviceStatusAndTheMarker) {
  struct Case {
    const char* name;
    bool token;
    json me_reply;  // of /api/device/me; null: the fake's own; "stop": the fake is gone
    bool marker_before;
    json answer;  // without agent_url
    bool marker_after;
  };
  // Only a missing token or a 401 counts as signed out, and both take the marker away. A 500 or an
  // HTML page still reports signed_in true: detail then carries the JSON body, or null when the
  // body is not JSON.
  const Case cases[] = {
      {"no token", false, nullptr, true, {{"app_session", false}, {"signed_in", false}}, false},
      {"accepted, marker",
       true,
       nullptr,
       true,
       {{"app_session", true}, {"detail", user}, {"signed_in", true}},
       true},
      {"accepted, no marker",
       true,
       nullptr,
       false,
       {{"app_session", false}, {"detail", user}, {"signed_in", true}},
       false},
      {"500 with JSON",
       true,
       {{"status", 500}, {"body", {{"error", "x"}}}},
       true,
       {{"app_session", true}, {"detail", {{"error", "x"}}}, {"signed_in", true}},
       true},
      {"HTML page",
       true,
       {{"status", 200}, {"text", "<html></html>"}, {"content_type", "text/html"}},
       true,
       {{"app_session", true}, {"detail", nullptr}, {"signed_in", true}},
       true},
      {"rejected",
       true,
       {{"status", 401}},
       true,
       {{"app_session", false}, {"signed_in", false}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The raw string and the closing quote add up to "token":"<token>", which creds_for completes.
    // Empty text stands for no held token.
    write_creds(c.token ? creds_for(R"("token":")" + arena.token() + "\"") : "");
    arena.answer_next("device_me", c.me_reply);
    // The marker left by the case before must go, or a case with marker_before false would start
    // with one. Removing a missing file is not an error.
    fs::remove(marker());
    if (c.marker_before) put_marker();
    // The fake's record grows over the whole loop, so each case counts from where it starts: the
    // second case goes from 0 to 1, the third from 1 to 2.
    const size_t asked = arena.requests_to("device_me").size();
    const http::Response r = call("GET", "/api/v1/login");
    EXPECT_EQ(r.status, 200);
    json expected = c.answer;
    // The address is known only once the fake runs, so it is added here and not in the table.
    expected["agent_url"] = arena.agent_url();
    EXPECT_EQ(body_of(r), expected);
    EXPECT_EQ(fs::exists(marker()), c.marker_after);
    // With a token the route asks exactly once; without one it answers without asking.
    EXPECT_EQ(arena.requests_to("device_me").size(), asked + (c.token ? 1 : 0));
  }
}

// With no answer to judge the token by, the route reports the held login as valid, adds offline
// and leaves out detail. Comparing the dumped text also pins the order of the keys, which
// nlohmann::json sorts.
TEST_F(LoginRoutes, GetWhileArenaIsUnreachableTrustsTheHeldToken) {
  sign_in();
  put_marker();
  arena.stop();
  EXPECT_EQ(call("GET", "/api/v1/login").body, json({{"agent_url", arena.agent_url()},
                                                     {"app_session", true},
                                                     {"offline", true},
                                                     {"signed_in", true}})
                                                   .dump());
}

// The folder is empty, so a plain std::filesystem::remove would delete it. The test pins that
// neither a signed-out GET nor a DELETE does so, and that DELETE still answers 200. Without a
// token app_session is false even though the folder is there.
TEST_F(LoginRoutes, AFolderNamedLikeTheMarkerCountsAsPresentAndStays) {
  fs::create_directories(marker());
  sign_in();
  EXPECT_EQ(body_of(call("GET", "/api/v1/login"))["app_session"], true);
  write_creds("");
  EXPECT_EQ(body_of(call("GET", "/api/v1/login"))["app_session"], false);
  EXPECT_EQ(call("DELETE", "/api/v1/login").status, 200);
  EXPECT_TRUE(fs::is_directory(marker()));
}

TEST_F(LoginRoutes, PostStartsADeviceLoginWhosePollSignsInAndOpensTheAppSession) {
  // A token is held at the start so that device_start can be seen to carry it as its Bearer
  // header.
  sign_in();
  const http::Response r = call("POST", "/api/v1/login");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, json({{"expires_in", 600},
                          {"user_code", "ABCD-EFGH"},
                          {"verification_uri", arena.origin() + "/device?user_code=ABCD-EFGH"}})
                        .dump());
  const auto started = arena.requests_to("device_start");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].header("Authorization"), "Bearer " + arena.token());
  EXPECT_EQ(started[0].json()["label"], "Pexara Deploy Helper");

  // The held token is dropped before the approval, so a signed-in status afterwards can only come
  // from the token the poll stores.
  write_creds("");
  EXPECT_EQ(arena.approve(), 1);
  // The token arrives some time after the approval, outside this request, so the status is asked
  // again until both flags are true.
  ASSERT_TRUE(eventually([&] {
    const json status = body_of(call("GET", "/api/v1/login"));
    return status["signed_in"] == true && status["app_session"] == true;
  }));
  const json stored = json::parse(creds_file());
  EXPECT_EQ(stored["token"], arena.token());
  EXPECT_EQ(stored["account"], true);
  // The id stored with the token must be the one sent when the login began, or the token would be
  // kept beside a different installation's id.
  EXPECT_EQ(stored["install_id"], started[0].json()["install_id"]);
}

TEST_F(LoginRoutes, PostHandsOnOnlyAVerificationAddressThePageMayOpen) {
  struct Case {
    json patch;  // over the fake's start answer
    int status;
    json uri;  // the answer's verification_uri; for a refusal, the message
  };
  const std::string plain = "https://arena.example/device";
  // A null or non-string complete address, such as 5, falls back to verification_uri, and with
  // both null the answer is still 200 with a null address. The scheme is compared without regard
  // to case, but the address is handed on as given. Plain http passes for localhost and fails for
  // another host, and a user name before the host is refused even with https.
  const Case cases[] = {
      {{{"verification_uri_complete", nullptr}, {"verification_uri", plain}}, 200, plain},
      {{{"verification_uri_complete", 5}, {"verification_uri", plain}, {"user_code", 42}},
       200,
       plain},
      {{{"verification_uri_complete", nullptr}, {"verification_uri", nullptr}}, 200, nullptr},
      {{{"verification_uri_complete", "HTTPS://arena.example/d?c=1"}},
       200,
       "HTTPS://arena.example/d?c=1"},
      {{{"verification_uri_complete", "http://localhost:9/d"}}, 200, "http://localhost:9/d"},
      {{{"verification_uri_complete", "javascript:alert(1)"}},
       502,
       "Pexara Arena 给出的验证地址不安全（只接受 https 或本机 http）：javascript:alert(1)"},
      {{{"verification_uri_complete", "http://evil.example/d"}},
       502,
       "Pexara Arena 给出的验证地址不安全（只接受 https 或本机 http）：http://evil.example/d"},
      {{{"verification_uri_complete", "https://user@evil.example/d"}},
       502,
       "Pexara Arena 给出的验证地址不安全（只接受 https 或本机 "
       "http）：https://user@evil.example/d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patch.dump());
    // Each case gets a fresh script, so a patch does not carry over into the next one.
    arena.replace_script({{"device_start", c.patch}});
    const http::Response r = call("POST", "/api/v1/login");
    EXPECT_EQ(r.status, c.status);
    if (c.status == 200) {
      const json answer = body_of(r);
      EXPECT_EQ(answer["verification_uri"], c.uri);
      // The code is handed on with its type unchanged: the second case expects the number 42, the
      // others fall back to the fake's ABCD-EFGH.
      EXPECT_EQ(answer["user_code"], c.patch.value("user_code", json("ABCD-EFGH")));
    } else {
      EXPECT_EQ(body_of(r), json({{"error", {{"message", c.uri}}}}));
    }
  }
  // No token held: device/start goes without one.
  EXPECT_FALSE(arena.requests_to("device_start").back().has_header("Authorization"));
}

TEST_F(LoginRoutes, PostMapsAFailedStartTo502) {
  // The innermost braces make "replies" a list holding one object, the 500 answer.
  arena.replace_script({{"routes", {{"device_start", {{"replies", {{{"status", 500}}}}}}}}});
  EXPECT_EQ(call("POST", "/api/v1/login").body,
            R"({"error":{"message":"Pexara Arena 设备授权失败：HTTP 500 Internal Server Error"}})");
  arena.stop();
  // A connection that fails has no HTTP status to quote, so the message has another prefix. Only
  // the prefix is compared, since the rest is the text of the connection error.
  const http::Response r = call("POST", "/api/v1/login");
  EXPECT_EQ(r.status, 502);
  EXPECT_TRUE(
      body_of(r)["error"]["message"].get<std::string>().starts_with("连不上 Pexara Arena: "));
}

// DELETE drops token and account together and leaves the other fields in their order, which the
// comparison of the whole file text shows.
TEST_F(LoginRoutes, DeleteRevokesTheStoredTokenAndKeepsTheRest) {
  write_creds(creds_for(R"("token":")" + arena.token() +
                        R"(","install_id":"i1","email":"a@b.c","account":true)"));
  put_marker();
  EXPECT_EQ(call("DELETE", "/api/v1/login").body, R"({"revoked":true,"signed_in":false})");
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(creds_file(), creds_for(R"("install_id":"i1","email":"a@b.c")"));
  // The token is removed from the file, yet the revoke request has to carry it, so it must be read
  // before it is dropped.
  EXPECT_EQ(arena.requests_to("device_revoke").at(0).header("Authorization"),
            "Bearer " + arena.token());

  // Unreachable: not revoked, removed all the same.
  sign_in();
  arena.stop();
  EXPECT_EQ(call("DELETE", "/api/v1/login").body, R"({"revoked":false,"signed_in":false})");
  EXPECT_EQ(creds_file(), creds_for(""));
}

TEST_F(LoginRoutes, DeleteWithOnlyTheEnvironmentTokenTouchesNoFile) {
  // This token comes from the configuration and not from the file, so DELETE has nothing of its
  // own to remove or revoke.
  config.arena_token = arena.token();
  write_creds(creds_for(R"("install_id":"i1")"));
  put_marker();
  EXPECT_EQ(call("DELETE", "/api/v1/login").body, R"({"revoked":false,"signed_in":false})");
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(creds_file(), creds_for(R"("install_id":"i1")"));
  // This has to be checked before the GET below, which may ask the fake about the token itself.
  EXPECT_TRUE(arena.requests().empty());
  const json status = body_of(call("GET", "/api/v1/login"));
  // The configured token still counts as a login after DELETE; what has ended is the app session,
  // because the marker is gone.
  EXPECT_EQ(status["signed_in"], true);
  EXPECT_EQ(status["app_session"], false);
}

TEST_F(LoginRoutes, AnUnusableAgentAddressIs400AndDeleteHasRemovedTheMarkerFirst) {
  // Plain http to a host other than the local machine is refused, and it is set before the first
  // call so that the state is made with it.
  config.agent_url = "http://arena.example/a2a";
  put_marker();
  const std::string refused =
      R"({"error":{"message":"PEXARA_ARENA_AGENT_URL 必须是 https（本机调试可用 http://127.0.0.1）"}})";
  for (const char* method : {"GET", "POST", "DELETE"}) {
    SCOPED_TRACE(method);
    const http::Response r = call(method, "/api/v1/login");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, refused);
  }
  // The marker is looked at once, after all three calls, so this shows that it is gone by the end
  // although each call answered 400.
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(LoginRoutes, ContinueOpensTheAppSessionForAHeldLogin) {
  struct Case {
    const char* name;
    bool token;
    json me_reply;  // null: the fake's own; "stop": the fake is gone
    int status;
    std::string body;
  };
  const std::string opened = R"({"app_session":true})";
  // Only a missing token or a 401 stops the app session from opening. A 403 or an unreachable
  // service lets the held login through. The "stop" case has to come last, because the fake is not
  // started again for a later one.
  const Case cases[] = {
      {"no token", false, nullptr, 401,
       R"({"error":{"code":"login_required","message":"请先登录：运行 pxk login，在浏览器里用 GitHub 登录 Pexara Arena"}})"},
      {"rejected",
       true,
       {{"status", 401}},
       401,
       R"({"error":{"code":"login_required","message":"登录已失效或设备已被吊销，请重新运行 pxk login"}})"},
      {"accepted", true, nullptr, 200, opened},
      {"403", true, {{"status", 403}}, 200, opened},
      {"unreachable", true, "stop", 200, opened},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so that a marker from an earlier success cannot pass for one written
    // now.
    fs::remove(marker());
    write_creds(c.token ? creds_for(R"("token":")" + arena.token() + "\"") : "");
    // A null me_reply compares unequal to the string, so those cases take the branch that scripts
    // the fake.
    if (c.me_reply == "stop") {
      arena.stop();
    } else {
      arena.answer_next("device_me", c.me_reply);
    }
    const http::Response r = call("POST", "/api/v1/login/continue");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(fs::exists(marker()), c.status == 200);
  }
  // The last case opened the session, so its marker is still here to be read.
  EXPECT_EQ(pxk::testing::slurp(marker()), "1");
}

TEST_F(LoginRoutes, EmailRegistrationKeepsTheNormalisedAddressPending) {
  // An earlier login is in place to show that starting a registration does not disturb it.
  write_creds(creds_for(R"("token":"t0","install_id":"old")"));
  const http::Response r =
      call("POST", "/api/v1/login/email", R"({"email":"  Mixed@Example.COM "})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"email":"mixed@example.com","expires_in":600,"status":"code_sent"})");
  const json sent = arena.requests_to("register").at(0).json();
  EXPECT_EQ(sent["email"], "mixed@example.com");
  const std::string install_id = sent["install_id"];
  EXPECT_NE(install_id, "old");
  // The new id and address wait in pending fields behind the old ones, so token t0 keeps working
  // until a code is accepted.
  EXPECT_EQ(creds_file(), creds_for(R"("token":"t0","install_id":"old","pending_install_id":")" +
                                    install_id + R"(","pending_email":"mixed@example.com")"));

  // The same address in another case keeps the pending id.
  ASSERT_EQ(call("POST", "/api/v1/login/email", R"({"email":"MIXED@example.com"})").status, 200);
  // The address is normalised before it is compared with the pending one, so asking again does not
  // make a new id.
  EXPECT_EQ(arena.requests_to("register").at(1).json()["install_id"], install_id);

  // The code for it.
  const http::Response verified = call("POST", "/api/v1/login/verify", R"({"code":" 123456 "})");
  EXPECT_EQ(verified.body, R"({"email":"mixed@example.com","status":"registered"})");
  // On success the pending id and address become install_id and email, the new token replaces t0,
  // and the pending fields are gone.
  EXPECT_EQ(creds_file(), creds_for(R"("token":")" + arena.token() + R"(","install_id":")" +
                                    install_id + R"(","email":"mixed@example.com")"));
  // The blanks around the code were trimmed before it was sent.
  EXPECT_EQ(arena.requests_to("register_verify").at(0).json()["code"], "123456");
}

TEST_F(LoginRoutes, RegistrationFailuresAre400WithTheirTexts) {
  struct Case {
    const char* target;
    std::string body;
    json reply;  // of the route's endpoint; null for none
    std::string message;
  };
  // An error that is a string is quoted in the message. When it is the number 7, or the body is
  // not JSON, the HTTP status stands in for it. The first case fails for want of a pending
  // registration.
  const Case cases[] = {
      {"/api/v1/login/verify", R"({"code":"1"})", nullptr,
       "没有进行中的注册，请先 pxk login --email"},
      {"/api/v1/login/email",
       R"({"email":"a@b.c"})",
       {{"status", 429}, {"body", {{"error", "slow down"}}}},
       "Pexara Arena 注册失败：slow down"},
      {"/api/v1/login/email",
       R"({"email":"a@b.c"})",
       {{"status", 500}, {"text", "<html>"}},
       "Pexara Arena 注册失败：500"},
      {"/api/v1/login/email",
       R"({"email":"a@b.c"})",
       {{"status", 400}, {"body", {{"error", 7}}}},
       "Pexara Arena 注册失败：400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    write_creds("");
    arena.answer_next("register", c.reply);
    const http::Response r = call("POST", c.target, c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(body_of(r), json({{"error", {{"message", c.message}}}}));
    // A refused registration leaves no pending id or address behind.
    EXPECT_EQ(creds_file(), "");
  }
}

TEST_F(LoginRoutes, AVerificationWithoutATokenKeepsTheRegistrationPending) {
  const std::string pending = creds_for(R"("pending_install_id":"p1","pending_email":"a@b.c")");
  write_creds(pending);
  // The reply is a success by its status but has no token, only "ok".
  arena.replace_script(
      {{"routes", {{"register_verify", {{"replies", {{{"body", {{"ok", true}}}}}}}}}}});
  EXPECT_EQ(call("POST", "/api/v1/login/verify", R"({"code":"123456"})").body,
            R"({"error":{"message":"返回里没有 token"}})");
  // The pending fields survive, so the same registration can be verified again.
  EXPECT_EQ(creds_file(), pending);
  // An address without its pending id is refused with a message of its own, different from the one
  // for no registration at all.
  write_creds(creds_for(R"("pending_email":"a@b.c")"));
  EXPECT_EQ(call("POST", "/api/v1/login/verify", R"({"code":"123456"})").body,
            R"({"error":{"message":"缺少安装 ID"}})");
  arena.stop();
  write_creds(pending);
  const http::Response r = call("POST", "/api/v1/login/verify", R"({"code":"123456"})");
  // An unreachable service is a 400 here, whereas starting a device login answers 502 for it.
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(
      body_of(r)["error"]["message"].get<std::string>().starts_with("连不上 Pexara Arena: "));
}

// A body without the expected key is a 422 and a wrong content type a 415. Both are decided before
// anything is sent to the fake.
TEST_F(LoginRoutes, BodiesAreReadBeforeTheRouteRuns) {
  EXPECT_EQ(call("POST", "/api/v1/login/email", R"({"mail":"a@b.c"})").status, 422);
  EXPECT_EQ(call("POST", "/api/v1/login/verify", R"({"code":"1"})", "text/plain").status, 415);
  EXPECT_TRUE(arena.requests().empty());
}

}  // namespace
}  // namespace pxk::server
