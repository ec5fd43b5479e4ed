// The login requirement of the guarded routes against the fake Pexara Arena: who is refused, with
// which answer, and when a request is sent at all.
#include "server/arena_link/login_check.hpp"

#include <gtest/gtest.h>

#include "server/api_error.hpp"
#include "server/http/test_request.hpp"
#include "support/arena_fixture.hpp"

namespace pxk::arena_link {
namespace {

using nlohmann::json;

const std::string kNoLogin = "请先登录：运行 pxk login，在浏览器里用 GitHub 登录 Pexara Arena";
const std::string kRevoked = "登录已失效或设备已被吊销，请重新运行 pxk login";

class LoginCheck : public testing::ArenaTest {
 protected:
  // The status and message of the refusal; {0, ""} when the check passes.
  std::pair<uint16_t, std::string> outcome() {
    try {
      check_login(testing::test_context(config, clock));
      return {0, ""};
    } catch (const server::ApiError& e) {
      return {e.status(), e.message()};
    }
  }
  void sign_in() { write_creds(creds_for(R"("token":")" + arena.token() + R"(")")); }
};

TEST_F(LoginCheck, TheTokenAndPexaraArenasAnswerDecide) {
  struct Case {
    std::string creds;  // the members of arena.json after agent_url; "-": no file
    json device_me;     // the reply of the token check; null: the fake's own
    uint16_t status;
    std::string message;
    size_t sent;
  };
  const std::string held = R"("token":")" + std::string("arena-token-1") + R"(")";
  // Without a token, or with an empty one, the refusal comes before a request is sent. With a
  // token held, only a 401 reply refuses; 403, 404, 500 and a 200 that is not JSON let the request
  // through, so trouble at the service does not lock the user out.
  const Case cases[] = {
      {"-", nullptr, 401, kNoLogin, 0},
      {R"("token":"")", nullptr, 401, kNoLogin, 0},
      {held, nullptr, 0, "", 1},
      {held, {{"status", 401}}, 401, kRevoked, 1},
      {held, {{"status", 403}}, 0, "", 1},
      {held, {{"status", 404}}, 0, "", 1},
      {held, {{"status", 500}, {"body", {{"error", "x"}}}}, 0, "", 1},
      {held, {{"status", 200}, {"text", "<html>"}, {"content_type", "text/html"}}, 0, "", 1},
  };
  // The literal in held has to equal the fake's token, or the case that uses the fake's own reply
  // would not show an accepted login.
  ASSERT_EQ(arena.token(), "arena-token-1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.creds + " " + c.device_me.dump());
    // Left in place, the file of an earlier case would give the "-" case a login.
    std::filesystem::remove(config.creds_path);
    if (c.creds != "-") write_creds(creds_for(c.creds));
    // Replaced in each round, so a scripted reply does not carry over; the empty script brings
    // back the fake's own reply.
    arena.replace_script(c.device_me.is_null()
                             ? json::object()
                             : json{{"routes", {{"device_me", {{"replies", {c.device_me}}}}}}});
    // The fake's request log grows over all the cases, so only the difference belongs to this one.
    const size_t before = arena.requests_to("device_me").size();
    EXPECT_EQ(outcome(), std::make_pair(c.status, c.message));
    EXPECT_EQ(arena.requests_to("device_me").size() - before, c.sent);
  }
  // The agent address has a path: the check goes to the origin's device endpoint, with the token.
  ASSERT_TRUE(arena.agent_url().ends_with("/a2a"));
  const auto sent = arena.requests_to("device_me");
  EXPECT_EQ(sent.back().path, "/api/device/me");
  EXPECT_EQ(sent.back().header("Authorization"), "Bearer arena-token-1");
}

TEST_F(LoginCheck, ATokenOfAnotherAgentAddressIsNoLogin) {
  write_creds(R"({"agent_url":"https://elsewhere.example/a2a","token":"t"})");
  // The stored address differs from the configured one, so the token is treated as absent and the
  // fake sees no request.
  EXPECT_EQ(outcome(), std::make_pair(uint16_t{401}, kNoLogin));
  EXPECT_TRUE(arena.requests().empty());
}

TEST_F(LoginCheck, AnUnreachableServiceLetsAHeldTokenThrough) {
  sign_in();
  // No connection counts like a 500 reply: without a clear 401 the held token stands.
  arena.stop();
  EXPECT_EQ(outcome(), std::make_pair(uint16_t{0}, std::string()));
}

TEST_F(LoginCheck, AnAgentAddressThatIsNotAllowedIsABadRequest) {
  sign_in();
  // Set after sign_in, so the stored login belongs to the earlier address; the answer is still 400
  // and not 401, which shows that the address rule runs before the token lookup.
  config.agent_url = "http://arena.example/a2a";
  EXPECT_EQ(outcome(),
            std::make_pair(uint16_t{400},
                           std::string("PEXARA_ARENA_AGENT_URL 必须是 https（本机调试可用 http://127.0.0.1）")));
  EXPECT_TRUE(arena.requests().empty());
}

TEST_F(LoginCheck, TheLayerRunsTheCheckBeforeTheHandler) {
  // One state serves both dispatches, and the login is written between them: the layer looks it up
  // per request, not once at construction.
  auto state = std::make_shared<server::AppState>(testing::test_context(config, clock), Plan{}, "t");
  int handled = 0;
  server::http::Routes routes;
  routes.post("/guarded", [&](server::http::Request&) {
    ++handled;
    return server::http::Response::json(200, json::object());
  });
  routes.route_layer(require_login(state));
  const server::http::Router router(std::move(routes));

  const auto refused = router.dispatch(*server::http::testing::make_request("POST", "/guarded"));
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, json({{"error", {{"code", "login_required"}, {"message", kNoLogin}}}}).dump());
  EXPECT_EQ(handled, 0);

  sign_in();
  EXPECT_EQ(router.dispatch(*server::http::testing::make_request("POST", "/guarded")).status, 200);
  EXPECT_EQ(handled, 1);
}

}  // namespace
}  // namespace pxk::arena_link
