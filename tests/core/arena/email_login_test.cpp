/*
 * Covers the login by email in its two steps. register_email sends the address with an install id
 * and keeps both as pending in the credentials file; verify_email takes them from there, sends the
 * code, and on success replaces the file with the new login. The file is the only link between the
 * steps, which is why each call here uses a new client. Most checks compare the whole file, since
 * a failed step must leave it as it was.
 */
#include "core/arena/email_login.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "common/error.hpp"
#include "support/arena_fixture.hpp"
#include "support/error_of.hpp"

namespace pxk::arena {
namespace {

using nlohmann::json;
using testing::error_of;

class EmailLogin : public testing::ArenaTest {
 protected:
  // Needs at least one request to that endpoint; back() on an empty list is undefined.
  json last_sent(const std::string& endpoint) const {
    return arena.requests_to(endpoint).back().json();
  }
  // Replaces the whole script, so no reply of an earlier case is left in the queue.
  void refuse(const std::string& endpoint, const json& reply) {
    arena.replace_script({{"routes", {{endpoint, {{"replies", {reply}}}}}}});
  }
};

TEST_F(EmailLogin, RegistersTheTrimmedAddressAndKeepsItPendingInLowerCase) {
  write_creds(creds_for(R"("token":"t","install_id":"stored")"));
  const json result = register_email(client(), "  User@Example.COM \t");
  EXPECT_EQ(result,
            json({{"email", "user@example.com"}, {"expires_in", 600}, {"status", "code_sent"}}));
  const json sent = last_sent("register");
  // The service gets the address as typed, only trimmed; the lower-case form is for the result and
  // the file.
  EXPECT_EQ(sent["email"], "User@Example.COM");
  const std::string id = sent["install_id"];
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f-]{36}"))) << id;
  EXPECT_NE(id, "stored");  // no address was pending: a fresh id
  // The current login stays usable while the new address is pending, so the old token and install
  // id remain beside the pending pair.
  EXPECT_EQ(creds_file(), creds_for(R"("token":"t","install_id":"stored","pending_install_id":")" +
                                    id + R"(","pending_email":"user@example.com")"));

  // The same address in another case keeps the pending id; another address replaces it.
  register_email(client(), "user@EXAMPLE.com");
  // Asking again for the same address must not change the id, as the verification later sends the
  // id that was kept.
  EXPECT_EQ(last_sent("register")["install_id"], id);
  register_email(client(), "other@example.com");
  const std::string other = last_sent("register")["install_id"];
  EXPECT_NE(other, id);
  EXPECT_EQ(creds_file(), creds_for(R"("token":"t","install_id":"stored","pending_install_id":")" +
                                    other + R"(","pending_email":"other@example.com")"));
}

TEST_F(EmailLogin, ThePendingAddressFallsBackOnTheStoredInstallId) {
  // A pending address without a pending id: the stored install id is used and then written as the
  // pending one. The first letter also shows that lower case works beyond ASCII.
  write_creds(creds_for(R"("install_id":"stored","pending_email":"ünal@example.com")"));
  register_email(client(), "Ünal@Example.com");
  EXPECT_EQ(last_sent("register")["install_id"], "stored");
  EXPECT_EQ(creds_file(), creds_for(R"("install_id":"stored","pending_install_id":"stored",)"
                                    R"("pending_email":"ünal@example.com")"));
}

TEST_F(EmailLogin, CredentialsOfAnotherAddressLoadAsNone) {
  // The pending address is the same but belongs to another agent URL, so its id must not be
  // reused.
  write_creds(R"({"agent_url":"https://elsewhere.example/a2a","token":"t","pending_email":"a@b",)"
              R"("pending_install_id":"p"})");
  register_email(client(), "a@b");
  const std::string id = last_sent("register")["install_id"];
  EXPECT_NE(id, "p");
  // The save starts from empty credentials, so the token for the other URL is gone from the file.
  EXPECT_EQ(creds_file(),
            creds_for(R"("pending_install_id":")" + id + R"(","pending_email":"a@b")"));
}

TEST_F(EmailLogin, ARefusedRegistrationWritesNothing) {
  // The service's own error text is shown when it is a string; otherwise the status number takes
  // its place, as for the 17 in the last row.
  const std::pair<json, std::string> cases[] = {
      {{{"status", 422}, {"body", {{"error", "地址无效"}}}}, "Pexara Arena 注册失败：地址无效"},
      {{{"status", 500}, {"text", "<html>"}}, "Pexara Arena 注册失败：500"},
      {{{"status", 400}, {"body", {{"error", 17}}}}, "Pexara Arena 注册失败：400"},
  };
  for (const auto& [reply, error] : cases) {
    refuse("register", reply);
    EXPECT_EQ(error_of([&] { register_email(client(), "a@b"); }).joined(), error);
  }
  EXPECT_FALSE(std::filesystem::exists(config.creds_path));
  arena.stop();
  EXPECT_EQ(error_of([&] { register_email(client(), "a@b"); }).message(), "连不上 Pexara Arena");
  EXPECT_FALSE(std::filesystem::exists(config.creds_path));
}

TEST_F(EmailLogin, VerifiesTheCodeAndReplacesTheCredentials) {
  // The account flag belongs to the old login and must disappear with it, not just the token.
  write_creds(creds_for(R"("token":"old","account":true)"));
  register_email(client(), " A@B.example ");
  const std::string id = last_sent("register")["install_id"];
  const json result = verify_email(client(), " 123456\n");
  EXPECT_EQ(result, json({{"email", "a@b.example"}, {"status", "registered"}}));
  // The address comes from the file, hence in lower case, and the id is the one the registration
  // sent; only the code is taken from the caller, trimmed.
  EXPECT_EQ(last_sent("register_verify"),
            json({{"code", "123456"}, {"email", "a@b.example"}, {"install_id", id}}));
  EXPECT_EQ(arena.requests_to("register_verify").back().body,
            R"({"code":"123456","email":"a@b.example","install_id":")" + id + R"("})");
  // The pending pair has become install_id and email, and no pending key remains.
  EXPECT_EQ(creds_file(), creds_for(R"("token":")" + arena.token() + R"(","install_id":")" + id +
                                    R"(","email":"a@b.example")"));

  // Done: nothing pends any more.
  EXPECT_EQ(error_of([&] { verify_email(client(), "123456"); }).joined(),
            "没有进行中的注册，请先 pxk login --email");
}

TEST_F(EmailLogin, VerificationFailuresKeepThePendingRegistration) {
  struct Case {
    std::string creds;  // members of arena.json
    json reply;         // of /register/verify; null: the fake's own (a wrong code)
    std::string error;
  };
  // A complete pending registration, shared by the rows where the failure lies in the service's
  // reply.
  const std::string pending = R"("pending_install_id":"p","pending_email":"a@b")";
  // The first row has no pending address, the second has one but no install id of either kind. The
  // last two show that a 200 alone is not enough: without a token in the body nothing is stored.
  const Case cases[] = {
      {R"("token":"t","install_id":"i")", nullptr, "没有进行中的注册，请先 pxk login --email"},
      {R"("pending_email":"a@b")", nullptr, "缺少安装 ID"},
      {pending, nullptr, "Pexara Arena 验证失败：invalid code"},
      {pending, {{"status", 502}, {"text", ""}}, "Pexara Arena 验证失败：502"},
      {pending, {{"status", 200}, {"body", {{"install_id", "p"}}}}, "返回里没有 token"},
      {pending, {{"status", 200}, {"body", {{"token", nullptr}}}}, "返回里没有 token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    write_creds(creds_for(c.creds));
    // An empty script brings back the fake's own check of the code, which turns down 000000.
    arena.replace_script(c.reply.is_null()
                             ? json::object()
                             : json{{"routes", {{"register_verify", {{"replies", {c.reply}}}}}}});
    EXPECT_EQ(error_of([&] { verify_email(client(), "000000"); }).joined(), c.error);
    // Still pending after each failure, so the user can try another code without registering
    // again.
    EXPECT_EQ(creds_file(), creds_for(c.creds));
  }
  // Only a stored install_id: it is used; an empty token is a token.
  write_creds(creds_for(R"("install_id":"i","pending_email":"a@b")"));
  refuse("register_verify", {{"status", 200}, {"body", {{"token", ""}}}});
  verify_email(client(), "1");
  EXPECT_EQ(last_sent("register_verify")["install_id"], "i");
  // The install id keeps its place and the pending address moves to email, just as with a pending
  // id.
  EXPECT_EQ(creds_file(), creds_for(R"("token":"","install_id":"i","email":"a@b")"));
}

}  // namespace
}  // namespace pxk::arena
