/*
 * Runs the account functions against a scripted fake of the arena service and checks how they read
 * its answers. A token comes from the credentials file or from config.arena_token; device_me turns
 * the reply into a status, signed_in_me demands a login and throws without one, and sign_out asks
 * for revocation and clears the stored token. The tests then look at the requests that reached the
 * fake and at the credentials file.
 */
#include "core/arena/account.hpp"

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "support/arena_fixture.hpp"
#include "support/error_of.hpp"

namespace pxk::arena {
namespace {

using nlohmann::json;
using testing::error_of;

class Account : public testing::ArenaTest {
 protected:
  void sign_in() { write_creds(creds_for(R"("token":")" + arena.token() + R"(","account":true)")); }
};

TEST_F(Account, TheTokenCheckReadsTheStatusOfTheAccountEndpoint) {
  struct Case {
    json reply;  // of /api/device/me; null: the fake's own answer for the token held
    bool signed_in;
    // Unset means there is nothing to show, as after a 401. A JSON null means the service answered
    // without a JSON body.
    std::optional<json> detail;
  };
  const json user = {{"user", {{"display_name", "测试用户"}, {"login", "fake-user"}}}};
  // Of these replies only 401 signs the user out; a 403 or 500 leaves signed_in true, so trouble
  // at the service doesn't look like a lost login.
  const Case cases[] = {
      {nullptr, true, user},
      {{{"status", 401}, {"body", {{"error", "x"}}}}, false, std::nullopt},
      {{{"status", 500}, {"body", {{"error", "x"}}}}, true, json{{"error", "x"}}},
      {{{"status", 500}, {"text", "down"}}, true, json(nullptr)},
      {{{"status", 403}}, true, json(nullptr)},
  };
  sign_in();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.dump());
    arena.replace_script(c.reply.is_null()
                             ? json::object()
                             : json{{"routes", {{"device_me", {{"replies", {c.reply}}}}}}});
    const ArenaStatus status = device_me(client());
    EXPECT_EQ(status.agent_url, arena.agent_url());
    EXPECT_EQ(status.signed_in, c.signed_in);
    EXPECT_EQ(status.detail, c.detail);
  }
  const auto sent = arena.requests_to("device_me");
  // One request for each case: an error reply is not retried.
  ASSERT_EQ(sent.size(), std::size(cases));
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + arena.token());
}

TEST_F(Account, WithoutATokenNothingIsAsked) {
  write_creds(creds_for(R"("token":"")"));
  const ArenaStatus status = device_me(client());
  EXPECT_FALSE(status.signed_in);
  EXPECT_FALSE(status.detail);
  EXPECT_EQ(error_of([&] { signed_in_me(client()); }).joined(),
            "请先登录：运行 pxk login，在浏览器里用 GitHub 登录 Pexara Arena");
  // Covers both calls above: an empty token is treated as none, before anything is sent.
  EXPECT_TRUE(arena.requests().empty());
}

TEST_F(Account, TheLoginRequirementRefusesARevokedTokenAndTrustsOneWhileOffline) {
  // Not the token the fake accepts, so the service refuses it.
  config.arena_token = "env-token";  // PEXARA_ARENA_TOKEN counts as a login too
  EXPECT_EQ(error_of([&] { signed_in_me(client()); }).joined(),
            "登录已失效或设备已被吊销，请重新运行 pxk login");
  config.arena_token = arena.token();
  EXPECT_EQ(signed_in_me(client()).detail.value()["user"]["login"], "fake-user");
  // With no service to ask, the token is taken as good, and the unset detail shows that no answer
  // came.
  arena.stop();
  const ArenaStatus offline = signed_in_me(client());
  EXPECT_TRUE(offline.signed_in);
  EXPECT_FALSE(offline.detail);
}

TEST_F(Account, StatusForms) {
  ArenaStatus s{"http://127.0.0.1:1/a2a", true, json{{"user", {{"display_name", "名"}}}}};
  // to_value sorts its keys by name, while to_pretty puts signed_in before detail.
  EXPECT_EQ(s.to_value().dump(),
            R"({"agent_url":"http://127.0.0.1:1/a2a","detail":{"user":{"display_name":"名"}},)"
            R"("signed_in":true})");
  EXPECT_EQ(s.to_pretty(),
            "{\n  \"agent_url\": \"http://127.0.0.1:1/a2a\",\n  \"signed_in\": true,\n"
            "  \"detail\": {\n    \"user\": {\n      \"display_name\": \"名\"\n    }\n  }\n}");
  // A JSON null is still printed as a member; an unset detail is left out.
  s.detail = json(nullptr);
  EXPECT_EQ(s.to_value().dump(), R"({"agent_url":"http://127.0.0.1:1/a2a","detail":null,)"
                                 R"("signed_in":true})");
  s.signed_in = false;
  s.detail.reset();
  EXPECT_EQ(s.to_pretty(),
            "{\n  \"agent_url\": \"http://127.0.0.1:1/a2a\",\n  \"signed_in\": false\n}");
}

TEST_F(Account, SignOutRemovesTheTokenLocallyWhateverTheServiceAnswers) {
  struct Case {
    json reply;  // of /api/device/revoke; null: the fake's own answer
    bool stop;   // the service is gone
    // What sign_out returns. A 401 counts as revoked, because the service no longer accepts the
    // token; a 404, a 500 or no answer does not.
    bool revoked;
  };
  const Case cases[] = {
      {nullptr, false, true},
      {{{"status", 401}}, false, true},
      {{{"status", 404}}, false, false},
      {{{"status", 500}, {"text", "x"}}, false, false},
      {nullptr, true, false},
  };
  const std::string others =
      R"("install_id":"i","email":"e@x","pending_install_id":"p","pending_email":"q@x")";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.dump());
    write_creds(
        creds_for(R"("token":")" + arena.token() + R"(",)" + others + R"(,"account":true)"));
    arena.replace_script(c.reply.is_null()
                             ? json::object()
                             : json{{"routes", {{"device_revoke", {{"replies", {c.reply}}}}}}});
    // Nothing in the loop starts the fake again, so the case that stops it has to stay last.
    if (c.stop) arena.stop();
    EXPECT_EQ(sign_out(client()), c.revoked);
    // Only "token" and "account" go; the other members stay as they were, even when revocation
    // failed.
    EXPECT_EQ(creds_file(), creds_for(others));
  }
}

TEST_F(Account, SignOutWithoutAStoredTokenSendsAndWritesNothing) {
  config.arena_token = arena.token();  // only PEXARA_ARENA_TOKEN: it is never revoked
  EXPECT_FALSE(sign_out(client()));
  EXPECT_FALSE(std::filesystem::exists(config.creds_path));
  const std::string empty_token = creds_for(R"("token":"","email":"e@x")");
  write_creds(empty_token);
  EXPECT_FALSE(sign_out(client()));
  // The file keeps its empty token member: with nothing to revoke it isn't rewritten.
  EXPECT_EQ(creds_file(), empty_token);
  EXPECT_TRUE(arena.requests().empty());
}

}  // namespace
}  // namespace pxk::arena
