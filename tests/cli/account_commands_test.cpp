// `pxk login`, `logout` and `whoami`: the commands run against the fake Pexara Arena with the fake
// clock, and the built program once end to end.
#include <gtest/gtest.h>

#include "cli/account_fixture.hpp"
#include "common/error.hpp"
#include "support/error_of.hpp"
#include "support/run_pxk.hpp"
#include "support/scoped_env.hpp"
#include "support/system.hpp"

namespace pxk::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::error_of;

// Two pending answers and the approving one make three token requests, with a sleep for each
// pending answer only. The install ID is read from the start request, because the stored one must
// be the one that was sent. The credentials are compared as exact text, so their key order counts
// too.
TEST_F(AccountCommands, DeviceLoginPrintsWhereToGoAndWaitsForTheApproval) {
  arena.script({{"pending_polls", 2}});
  EXPECT_EQ(run(device(true)),
            "请在浏览器打开：" + device_page() + kWaiting + "已登录 Pexara Arena 测试用户。\n");
  EXPECT_EQ(arena.requests_to("device_token").size(), 3u);
  EXPECT_EQ(clock.sleeps().size(), 2u);
  const std::string install_id = arena.requests_to("device_start").at(0).json().at("install_id");
  EXPECT_EQ(creds_file(), creds_for(R"("token":")" + arena.token() + R"(","install_id":")" +
                                    install_id + R"(","account":true)"));
}

TEST_F(AccountCommands, TheAddressAndTheCodeComeFromTheStartAnswer) {
  struct Case {
    json start;  // merged over the fake's start answer
    std::string first_line;
  };
  // A null complete address falls back to the plain verification address. With a number for the
  // first and null for the second there is no usable text, so the address is printed empty and the
  // login still goes on.
  const Case cases[] = {
      {{{"verification_uri_complete", nullptr}}, "请在浏览器打开：" + arena.url("/device")},
      {{{"verification_uri_complete", 5}, {"verification_uri", nullptr}}, "请在浏览器打开："},
  };
  arena.script({{"pending_polls", 0}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start.dump());
    arena.script({{"device_start", c.start}});
    const std::string out = run(device(false));  // not https: no browser is started
    // kWaiting begins with a line break, so the text before the first one is the prompt with its
    // address.
    EXPECT_EQ(out.substr(0, out.find('\n')), c.first_line);
  }
  // Numbers where text is expected are read as empty: the code 1234 and the name 7 both vanish
  // from the output, leaving only the fixed text around them, and neither fails the login.
  arena.script(
      {{"device_start", {{"user_code", 1234}}}, {"me", {{"user", {{"display_name", 7}}}}}});
  EXPECT_EQ(run(device(true)),
            "请在浏览器打开：" + device_page() +
                "\n用 GitHub 登录后点 Authorize；确认码 。等待授权……\n已登录 Pexara Arena 。\n");
}

// The cases replace the fake's script in turn, and stopping the fake comes last because the
// earlier ones need its answers.
TEST_F(AccountCommands, AFailedDeviceLoginFailsTheCommand) {
  const std::string stored = signed_in_creds();
  write_creds(stored);
  // A 200 answer whose body lacks a token is a failure, and the credentials stored before must
  // survive it unchanged.
  arena.script(
      {{"routes",
        {{"device_token", {{"replies", {{{"status", 200}, {"body", {{"install_id", "x"}}}}}}}}}}});
  EXPECT_EQ(login_error(device(true)), "返回里没有 token");
  EXPECT_EQ(creds_file(), stored);

  // Approved, but the service refuses the new token at once.
  arena.replace_script(
      {{"pending_polls", 0}, {"routes", {{"device_me", {{"always", {{"status", 401}}}}}}}});
  EXPECT_EQ(login_error(device(true)), "登录已失效或设备已被吊销，请重新运行 pxk login");

  // A lifetime of 0 seconds has run out at once, so the login ends with the timeout error.
  arena.replace_script({{"device_start", {{"expires_in", 0}}}});
  EXPECT_EQ(login_error(device(true)), "设备授权超时");
  arena.replace_script({{"routes", {{"device_start", {{"replies", {{{"status", 429}}}}}}}}});
  EXPECT_EQ(login_error(device(true)), "Pexara Arena 设备授权失败：HTTP 429 Too Many Requests");
  arena.stop();
  // Compares message() alone, not the joined() text that login_error() returns.
  EXPECT_EQ(error_of([&] { run(device(true)); }).message(), "连不上 Pexara Arena");
}

TEST_F(AccountCommands, EmailLoginInTwoSteps) {
  // The prompt repeats the address as typed, spaces and capitals included, while the stored
  // pending address is trimmed and in lower case.
  EXPECT_EQ(run(email_and_code(" User@Example.COM ", std::nullopt)),
            "验证码已发到  User@Example.COM ，收到后运行：pxk login --code <验证码>\n");
  EXPECT_NE(creds_file().find(R"("pending_email":"user@example.com")"), std::string::npos);
  // A wrong code must leave the pending registration in place, since the next command completes it
  // with the right code.
  EXPECT_EQ(login_error(email_and_code(std::nullopt, "000000")),
            "Pexara Arena 验证失败：invalid code");
  // With both options the code is verified and nothing is registered again.
  EXPECT_EQ(run(email_and_code("other@example.com", "123456")),
            "已登录 Pexara Arena（user@example.com）。\n");
  EXPECT_EQ(arena.requests_to("register").size(), 1u);
  EXPECT_EQ(login_error(email_and_code(std::nullopt, "123456")),
            "没有进行中的注册，请先 pxk login --email");

  arena.replace_script(
      {{"routes",
        {{"register", {{"replies", {{{"status", 422}, {"body", {{"error", "地址无效"}}}}}}}}}}});
  EXPECT_EQ(login_error(email_and_code("x", std::nullopt)), "Pexara Arena 注册失败：地址无效");
  // A pending address without an install ID cannot be verified, whatever the code.
  write_creds(creds_for(R"("pending_email":"a@b")"));
  EXPECT_EQ(login_error(email_and_code(std::nullopt, "1")), "缺少安装 ID");
}

TEST_F(AccountCommands, LogoutRevokesWhereItCanAndAlwaysForgetsTheToken) {
  write_creds(signed_in_creds());
  EXPECT_EQ(run(command::Logout{}), "已退出登录，Pexara Arena 上的本机授权已吊销。\n");
  // Logout drops the token and the account mark but keeps the install ID. The second logout finds
  // no token, so it sends no revocation: the file stays the same and the request count stays at 1.
  const std::string after = creds_file();
  EXPECT_EQ(after, creds_for(R"("install_id":"i")"));
  EXPECT_EQ(run(command::Logout{}), "已删除本机登录凭据。\n");
  EXPECT_EQ(creds_file(), after);
  EXPECT_EQ(arena.requests_to("device_revoke").size(), 1u);

  write_creds(signed_in_creds());
  // With the service gone the revocation cannot succeed, yet the token is removed and the command
  // reports only the local deletion.
  arena.stop();
  EXPECT_EQ(run(command::Logout{}), "已删除本机登录凭据。\n");
  EXPECT_EQ(creds_file(), after);
}

TEST_F(AccountCommands, WhoamiAsksTheService) {
  // Without a token the answer is known locally, so both output forms must leave the fake's
  // request list empty.
  EXPECT_EQ(run(command::Whoami{}), kNotSignedIn);
  EXPECT_EQ(run(command::Whoami{}, true),
            "{\n  \"agent_url\": \"" + arena.agent_url() + "\",\n  \"signed_in\": false\n}\n");
  EXPECT_TRUE(arena.requests().empty());

  write_creds(signed_in_creds());
  EXPECT_EQ(run(command::Whoami{}), "已登录 Pexara Arena：测试用户\n");
  EXPECT_EQ(
      run(command::Whoami{}, true),
      "{\n  \"agent_url\": \"" + arena.agent_url() +
          "\",\n  \"signed_in\": true,\n  \"detail\": {\n    \"user\": {\n"
          "      \"display_name\": \"测试用户\",\n      \"login\": \"fake-user\"\n    }\n  }\n}\n");
  // A null user still counts as signed in, with an empty name, whereas the 401 below is reported
  // as not signed in and not as an error.
  arena.script({{"me", {{"user", nullptr}}}});
  EXPECT_EQ(run(command::Whoami{}), "已登录 Pexara Arena：\n");
  arena.script({{"routes", {{"device_me", {{"replies", {{{"status", 401}}}}}}}}});
  EXPECT_EQ(run(command::Whoami{}), kNotSignedIn);
}

TEST_F(AccountCommands, WhoamiWhileTheServiceIsUnreachable) {
  arena.stop();
  EXPECT_EQ(run(command::Whoami{}), kNotSignedIn);  // no token: nothing to ask
  const std::string offline =
      "本机已登录（暂时连不上 Pexara Arena，未能核对：连不上 Pexara Arena）\n";
  // No credentials file exists at this point, so the configured token alone makes the machine
  // count as signed in. Being offline gives the same plain line even when JSON is asked for.
  config.arena_token = "env-token";  // a token only in PEXARA_ARENA_TOKEN
  EXPECT_EQ(run(command::Whoami{}), offline);
  EXPECT_EQ(run(command::Whoami{}, true), offline);
  // Cleared so that the last check rests on the stored token alone.
  config.arena_token.reset();
  write_creds(signed_in_creds());
  EXPECT_EQ(run(command::Whoami{}), offline);
}

// The built program: the configuration from the environment, the exit codes and the streams.
class AccountProgram : public ::testing::Test {
 protected:
  // The defaults go in front of the case's own variables, so a variable given twice has the case's
  // value last; the cases below rely on that one winning.
  testing::Outcome pxk(const std::vector<std::string>& args,
                       std::vector<testing::EnvVar> env = {}) {
    env.insert(env.begin(), {{"PXK_HOME", (dir.path() / "home").string()},
                             {"PEXARA_ARENA_AGENT_URL", arena.agent_url()},
                             {"PEXARA_ARENA_CONFIG_DIR", (dir.path() / "cfg").string()},
                             {"PEXARA_ARENA_TOKEN", std::nullopt}});
    return testing::run_pxk(args, env, dir.path());
  }
  fs::path creds_path() const { return dir.path() / "cfg" / "arena.json"; }

  testing::TempDir dir;
  // The program runs as a separate process without the fake clock, so approval comes at the first
  // poll and no real waiting is needed.
  fakes::FakeArena arena{{{"pending_polls", 0}}};
};

TEST_F(AccountProgram, LoginWhoamiLogout) {
  const testing::Outcome login = pxk({"login", "--no-browser"});
  EXPECT_EQ(login.code, 0) << login.err;
  EXPECT_EQ(login.out, "请在浏览器打开：" + arena.url("/device?user_code=ABCD-EFGH") + kWaiting +
                           "已登录 Pexara Arena 测试用户。\n");
  EXPECT_EQ(login.err, "");
  const std::string install_id = arena.requests_to("device_start").at(0).json().at("install_id");
  const std::string url = R"({"agent_url":")" + arena.agent_url() + R"(",)";
  EXPECT_EQ(testing::slurp(creds_path()), url + R"("token":")" + arena.token() +
                                              R"(","install_id":")" + install_id +
                                              R"(","account":true})");
  // The mode is checked only where the platform reports one; 0600 means that the owner alone may
  // read and write the file.
  if (const auto mode = testing::posix_mode(creds_path())) {
    EXPECT_EQ(*mode, 0600u);
  }

  const testing::Outcome whoami = pxk({"whoami"});
  EXPECT_EQ(std::make_pair(whoami.code, whoami.out),
            std::make_pair(0, std::string("已登录 Pexara Arena：测试用户\n")));
  // --json leaves the logout text as it is. The install ID from the login must remain in the file
  // afterwards.
  const testing::Outcome logout = pxk({"--json", "logout"});
  EXPECT_EQ(logout.out, "已退出登录，Pexara Arena 上的本机授权已吊销。\n");
  EXPECT_EQ(testing::slurp(creds_path()), url + R"("install_id":")" + install_id + R"("})");

  arena.stop();
  // The logout above removed the stored token, so the one from the environment is what makes this
  // run signed in. Being unable to check it still gives exit code 0.
  const testing::Outcome offline = pxk({"whoami"}, {{"PEXARA_ARENA_TOKEN", " t "}});
  EXPECT_EQ(offline.code, 0);
  EXPECT_EQ(offline.out, "本机已登录（暂时连不上 Pexara Arena，未能核对：连不上 Pexara Arena）\n");
}

TEST_F(AccountProgram, FailuresEndWithTheirErrorAndExitCodeOne) {
  const std::string stored = R"({"agent_url":")" + arena.agent_url() + R"(","token":"good"})";
  fs::create_directories(creds_path().parent_path());
  std::ofstream(creds_path(), std::ios::binary) << stored;
  // Status 201 with an empty object is an accepted answer without a token, so the failure is the
  // missing token and the stored credentials stay.
  arena.script(
      {{"routes", {{"device_token", {{"always", {{"status", 201}, {"body", json::object()}}}}}}}});
  const testing::Outcome o = pxk({"login", "--no-browser"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "Error: 返回里没有 token\n");
  EXPECT_EQ(testing::slurp(creds_path()), stored);

  for (const char* command : {"login", "logout", "whoami"}) {
    // The host only begins with "localhost" and is another machine's name, so plain http is
    // refused. All three commands must stop there with nothing on standard output, and the check
    // after the loop shows that even logout left the file alone.
    const testing::Outcome refused =
        pxk({command}, {{"PEXARA_ARENA_AGENT_URL", "http://localhost.example.org/a2a"}});
    EXPECT_EQ(refused.code, 1) << command;
    EXPECT_EQ(refused.out, "") << command;
    EXPECT_EQ(refused.err,
              "Error: PEXARA_ARENA_AGENT_URL 必须是 https（本机调试可用 http://127.0.0.1）\n")
        << command;
  }
  EXPECT_EQ(testing::slurp(creds_path()), stored);
}

}  // namespace
}  // namespace pxk::cli
