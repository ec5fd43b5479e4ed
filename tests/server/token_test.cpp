/*
 * Checks the run's token in three steps: how it is made, how two are compared, and how the real
 * route table applies it to a request. The router tests put a known token into an AppState, hand
 * requests straight to dispatch and read the outcome from the status. A 401 comes from the token
 * check, a 404 from the path and a 405 from the method, so a 405 on a protected path proves that
 * the token was accepted. This lets the shutdown path serve as the probe without a shutdown taking
 * place.
 */
#include "server/token.hpp"

#include <gtest/gtest.h>

#include "server/http/test_request.hpp"
#include "server/service/routes.hpp"
#include "server/ui/page.hpp"
#include "support/config.hpp"

namespace pxk::server {
namespace {

TEST(Token, FortyEightLowercaseHexCharactersEachTime) {
  const std::string a = new_token(), b = new_token();
  EXPECT_EQ(a.size(), 48u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

// The differing byte is tried at the end and at the start, and a matching prefix of another length
// must not count as equal. Two empty strings are equal.
TEST(Token, EqualityComparesEveryByte) {
  EXPECT_TRUE(token_eq("", ""));
  EXPECT_TRUE(token_eq("abc", "abc"));
  EXPECT_FALSE(token_eq("abc", "abd"));
  EXPECT_FALSE(token_eq("abc", "xbc"));
  EXPECT_FALSE(token_eq("abc", "abcd"));
  EXPECT_FALSE(token_eq("", "a"));
}

// The token layer over a protected route (and the open health route) of the real table.
TEST(TokenLayer, AcceptsExactlyTheBearerTokenOfTheRun) {
  const std::string token(48, 'a');
  auto state = std::make_shared<AppState>(
      testing::test_context(testing::test_config("/nonexistent/home")), Plan{}, token);
  const http::Router router = service::build_router(state);
  const std::string refused = R"({"error":{"message":"缺少或错误的 token（见 daemon.json）"}})";
  struct Case {
    std::optional<std::string> value;  // the Authorization header; none: no header
    bool accepted;
  };
  // Blanks around the whole value are ignored, but inside it the form is strict: "Bearer" in this
  // case, exactly one space, then the token. The value ending in \x80 has 47 + 1 = 48 characters,
  // so its length is right and the last byte alone must get it refused.
  const Case cases[] = {
      {"Bearer " + token, true},
      {"Bearer " + token + "  \t ", true},
      {" \tBearer " + token, true},
      {std::nullopt, false},
      {"", false},
      {"Bearer", false},
      {"Bearer ", false},
      {"bearer " + token, false},
      {"Bearer  " + token, false},
      {"Bearer" + token, false},
      {"Bearer\t" + token, false},
      {"Bearer " + std::string(48, 'A'), false},
      {"Bearer " + token.substr(0, 24) + "\t" + token.substr(24), false},
      {"Bearer " + token + "x", false},
      {"Bearer " + token.substr(1), false},
      {"Bearer " + token.substr(0, 47) + "\x80", false},
      {"Bearer " + token + "\xc3\xa9", false},
      {"Basic " + token, false},
  };
  for (const Case& c : cases) {
    http::Headers headers;
    // The name is in lower case here and capitalised in the other tests; header names are matched
    // without regard to case.
    if (c.value) headers.emplace_back("authorization", *c.value);
    // GET on the shutdown path: the token layer runs, then the method gets 405 — the shutdown
    // itself never happens in this test.
    auto request = http::testing::make_request("GET", "/api/v1/shutdown", headers);
    const http::Response r = router.dispatch(*request);
    const std::string shown = c.value ? *c.value : "(none)";
    if (c.accepted) {
      EXPECT_EQ(r.status, 405) << shown;
    } else {
      EXPECT_EQ(r.status, 401) << shown;
      EXPECT_EQ(r.body, refused) << shown;
      EXPECT_EQ(r.content_type, "application/json");
    }
  }
  // Only the first Authorization header counts.
  auto twice = http::testing::make_request(
      "GET", "/api/v1/shutdown",
      {{"Authorization", "Bearer x"}, {"Authorization", "Bearer " + token}});
  EXPECT_EQ(router.dispatch(*twice).status, 401);
}

TEST(RouteTable, HealthAndThePageAreOpenAndUnknownPathsAreNotChecked) {
  auto state = std::make_shared<AppState>(
      testing::test_context(testing::test_config("/nonexistent/home")), Plan{}, "t");
  const http::Router router = service::build_router(state);
  struct Case {
    std::string method, target;
    std::optional<std::string> auth;
    int status;
    std::string body;
  };
  const std::string health =
      R"({"api_version":"1","service":"PexaraLocalHelper","status":"ok","version":"0.3.0"})";
  // The cases fix the order of the checks: path, token, method. An unknown path gives 404 with or
  // without a token. PUT on the shutdown path gives 401 without the token and 405 with it, while
  // POST on the open health path gives 405 at once. "/ui/" is not taken for "/ui".
  const Case cases[] = {
      {"GET", "/api/v1/health", std::nullopt, 200, health},
      {"GET", "/api/v1/health", "Bearer wrong", 200, health},
      {"POST", "/api/v1/health", std::nullopt, 405, ""},
      {"GET", "/api/v1/helth", std::nullopt, 404, ""},
      {"GET", "/api/v1/helth", "Bearer t", 404, ""},
      {"PUT", "/api/v1/shutdown", std::nullopt, 401,
       R"({"error":{"message":"缺少或错误的 token（见 daemon.json）"}})"},
      {"PUT", "/api/v1/shutdown", "Bearer t", 405, ""},
      {"GET", "/api/v1/hardware", std::nullopt, 401,
       R"({"error":{"message":"缺少或错误的 token（见 daemon.json）"}})"},
      {"GET", "/ui", std::nullopt, 200, std::string(ui::page_document())},
      {"GET", "/ui", "Bearer wrong", 200, std::string(ui::page_document())},
      {"POST", "/ui", std::nullopt, 405, ""},
      {"GET", "/ui/", std::nullopt, 404, ""},
  };
  for (const Case& c : cases) {
    http::Headers headers;
    if (c.auth) headers.emplace_back("Authorization", *c.auth);
    auto request = http::testing::make_request(c.method, c.target, headers);
    const http::Response r = router.dispatch(*request);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
  }
  // The stop is requested beforehand so that wait returns without blocking. False then means that
  // no shutdown was recorded, not even by the PUT that carried the right token.
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(state->shutdown.wait(stopped.get_token())) << "nothing asked for a shutdown";
}

// The page goes out as HTML that no cache keeps and no other site frames, under the policy that
// allows exactly its own inline scripts.
TEST(RouteTable, ThePageCarriesItsHeaders) {
  auto state = std::make_shared<AppState>(
      testing::test_context(testing::test_config("/nonexistent/home")), Plan{}, "t");
  const http::Router router = service::build_router(state);
  auto request = http::testing::make_request("GET", "/ui");
  const http::Response r = router.dispatch(*request);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
  // The comparison covers names, values and order, so an extra header would fail it too. The
  // content type is a member of its own and is not in this list.
  const http::Headers want = {
      {"cache-control", "no-store"},
      {"content-security-policy", std::string(ui::content_security_policy())},
      {"x-frame-options", "DENY"}};
  EXPECT_EQ(r.headers, want);
  // The list above takes the policy from the same function the page uses, so this line is what
  // pins a part of its text.
  EXPECT_NE(ui::content_security_policy().find("script-src 'sha256-"), std::string_view::npos);
}

}  // namespace
}  // namespace pxk::server
