/*
 * Follows the device login from the start request to the stored credentials. start_device_login
 * sends a fresh install id and returns the service's answer; wait_device_token takes that answer,
 * polls with its device code until approval, refusal, timeout or a stop request, then stores the
 * login and reads the account. poll_device_token does the same in the background: it swallows
 * failures and sets the app-session marker on success. The fake clock records the sleeps, so no
 * test really waits.
 */
#include "core/arena/device_login.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "common/error.hpp"
#include "core/arena/app_session.hpp"
#include "support/arena_fixture.hpp"
#include "support/error_of.hpp"
#include "support/patterns.hpp"
#include "support/system.hpp"

namespace pxk::arena {
namespace {

using nlohmann::json;
using std::chrono::seconds;
using testing::error_of;

class DeviceLogin : public testing::ArenaTest {
 protected:
  // The device-token route answers `replies` in turn (then the fake's own answer).
  void token_replies(const json& replies) {
    arena.script({{"routes", {{"device_token", {{"replies", replies}}}}}});
  }
  // The clock keeps the sleeps of the whole test, so a caller in a loop passes the count from
  // before its own round.
  std::vector<seconds> sleeps_since(size_t first) const {
    std::vector<seconds> out;
    const auto all = clock.sleeps();
    for (size_t i = first; i < all.size(); ++i) {
      out.push_back(std::chrono::duration_cast<seconds>(all[i]));
    }
    return out;
  }
};

TEST_F(DeviceLogin, PollsWhilePendingThenStoresTheLoginAndReadsTheAccount) {
  // Two pending answers and then the approval make three polls but only two sleeps, since a
  // successful poll is not followed by one.
  arena.script({{"pending_polls", 2}});
  const ArenaClient c = client();
  const json start = start_device_login(c);
  EXPECT_EQ(start["user_code"], "ABCD-EFGH");
  const ArenaStatus status = wait_device_token(c, start);

  EXPECT_TRUE(status.signed_in);
  EXPECT_EQ(status.detail.value()["user"]["display_name"], "测试用户");
  EXPECT_EQ(sleeps_since(0), (std::vector<seconds>{seconds(1), seconds(1)}));

  const auto starts = arena.requests_to("device_start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_FALSE(starts[0].has_header("Authorization"));
  // The id is made up anew for each start, so the test checks its form and then uses the received
  // value in its later expectations.
  const std::string install_id = starts[0].json().at("install_id");
  EXPECT_TRUE(std::regex_match(install_id, testing::kUuidV4)) << install_id;
  EXPECT_EQ(starts[0].body,
            R"({"install_id":")" + install_id + R"(","label":"Pexara Deploy Helper"})");
  const auto polls = arena.requests_to("device_token");
  ASSERT_EQ(polls.size(), 3u);
  for (const auto& p : polls) {
    // The device code alone identifies the poll; neither the install id nor a token goes with it.
    EXPECT_EQ(p.body, R"({"device_code":"device-code-1"})");
    EXPECT_FALSE(p.has_header("Authorization"));
  }

  // The stored login joins the token from the approval with the install id of the start; no email
  // is known on this path.
  EXPECT_EQ(creds_file(), creds_for(R"("token":")" + arena.token() + R"(","install_id":")" +
                                    install_id + R"(","account":true)"));
  // The mode is checked only where the platform reports one.
  if (const auto mode = testing::posix_mode(config.creds_path)) {
    EXPECT_EQ(*mode, 0600u);
  }
}

TEST_F(DeviceLogin, AHeldTokenGoesWithTheStartAndEveryStartTakesANewInstallId) {
  // Someone already signed in may start again; the token they hold is then sent along.
  config.arena_token = "held";
  start_device_login(client());
  config.arena_token.reset();
  start_device_login(client());
  const auto starts = arena.requests_to("device_start");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].header("Authorization"), "Bearer held");
  EXPECT_FALSE(starts[1].has_header("Authorization"));
  EXPECT_NE(starts[0].json()["install_id"], starts[1].json()["install_id"]);
}

TEST_F(DeviceLogin, TheLimitAndTheIntervalOfTheStartAnswer) {
  struct Case {
    json start;  // merged over the fake's start answer (expires_in 600, interval 1)
    std::vector<seconds> sleeps;
  };
  // Each round is n equal sleeps of s seconds.
  const auto times = [](size_t n, int s) { return std::vector<seconds>(n, seconds(s)); };
  // The deadline is tested before each poll, and every pending poll is followed by a sleep. With a
  // limit of 6 and an interval of 3 the polls fall at 0 and 3, and at 6 the time is up: two
  // sleeps. A limit that is missing, negative or not an integer becomes 600, so -5 with an
  // interval of 300 gives two polls. A limit of 0 is taken at its word. A negative interval
  // becomes 3, but 0 becomes 1, which keeps the loop from spinning.
  const Case cases[] = {
      {{{"expires_in", 0}}, {}},                                    // expired before the first poll
      {{{"expires_in", 6}, {"interval", nullptr}}, times(2, 3)},    // no interval: every 3 s
      {{{"expires_in", 3}, {"interval", 0}}, times(3, 1)},          // 0 counts as 1
      {{{"expires_in", 6}, {"interval", 2.5}}, times(2, 3)},        // not an integer: 3 s
      {{{"expires_in", 600.0}, {"interval", 100}}, times(6, 100)},  // not an integer: 600 s
      {{{"expires_in", nullptr}, {"interval", 200}}, times(3, 200)},
      {{{"expires_in", -5}, {"interval", 300}}, times(2, 300)},
      {{{"expires_in", "9"}, {"interval", 150}}, times(4, 150)},
      {{{"expires_in", 9}, {"interval", -1}}, times(3, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start.dump());
    // Replacing the script drops the start answer of the round before, which would otherwise mix
    // with this one.
    arena.replace_script({{"device_start", c.start}});
    // The clock and the request list both keep growing over the rounds, so only the differences
    // are compared.
    const size_t slept = clock.sleeps().size();
    const size_t polled = arena.requests_to("device_token").size();
    const ArenaClient cl = client();
    const json start = start_device_login(cl);
    EXPECT_EQ(error_of([&] { wait_device_token(cl, start); }).joined(), "设备授权超时");
    EXPECT_EQ(sleeps_since(slept), c.sleeps);
    // As many polls as sleeps: the wait ends on the deadline after a sleep, without one last poll.
    EXPECT_EQ(arena.requests_to("device_token").size() - polled, c.sleeps.size());
  }
  EXPECT_FALSE(std::filesystem::exists(config.creds_path));
}

TEST_F(DeviceLogin, RefusalsAndBrokenAnswers) {
  struct Case {
    json start_reply;  // of /api/device/start; null: the fake's own
    json token_replies;
    std::string error;
  };
  // 428 means still pending, so that row goes on to a second poll, and 499 has no standard reason
  // phrase. A start answer whose device_code is missing or not a string is an error of its own;
  // text that is not JSON reads as null and ends the same way.
  const Case cases[] = {
      {{{"status", 503}}, json::array(), "Pexara Arena 设备授权失败：HTTP 503 Service Unavailable"},
      {nullptr, {{{"status", 403}}}, "Pexara Arena 设备授权失败：HTTP 403 Forbidden"},
      {nullptr,
       {{{"status", 428}}, {{"status", 499}}},
       "Pexara Arena 设备授权失败：HTTP 499 <unknown status code>"},
      {{{"body", {{"device_code", "unknown-to-the-fake"}}}},
       json::array(),
       "Pexara Arena 设备授权失败：HTTP 400 Bad Request"},
      {{{"body", {{"expires_in", 600}}}}, json::array(), "缺少 device_code"},
      {{{"body", {{"device_code", 7}}}}, json::array(), "缺少 device_code"},
      {{{"text", "not json"}}, json::array(), "缺少 device_code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    json routes = {{"device_token", {{"replies", c.token_replies}}}};
    // The route is left out for null, so the fake gives its normal start answer and the failure
    // comes from the polls.
    if (!c.start_reply.is_null()) routes["device_start"] = {{"replies", {c.start_reply}}};
    arena.replace_script({{"routes", routes}});
    const ArenaClient cl = client();
    // The start runs inside the lambda because some rows already fail there.
    EXPECT_EQ(error_of([&] { wait_device_token(cl, start_device_login(cl)); }).joined(), c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(config.creds_path));
}

TEST_F(DeviceLogin, AnApprovalWithoutATokenKeepsTheStoredLogin) {
  const std::string stored = creds_for(R"("token":"good","email":"e@x")");
  write_creds(stored);
  // An object without a token, a token that is not a string, and a body that is not an object at
  // all.
  for (const json& body : {json{{"install_id", "i"}}, json{{"token", 5}}, json("token")}) {
    SCOPED_TRACE(body.dump());
    token_replies({{{"status", 200}, {"body", body}}});
    const ArenaClient cl = client();
    EXPECT_EQ(error_of([&] { wait_device_token(cl, start_device_login(cl)); }).joined(),
              "返回里没有 token");
    // The old login must survive byte for byte, so the file may be written only after the token
    // was found.
    EXPECT_EQ(creds_file(), stored);
  }
}

TEST_F(DeviceLogin, AStopRequestEndsTheWaitAndStoresNothing) {
  std::stop_source stop;
  // Requested before the wait begins, so the test does not depend on timing.
  stop.request_stop();
  const ArenaClient plain = client();
  const json start = start_device_login(plain);
  // A second client over the same configuration: only the wait sees the stop, while the start was
  // made with a client that has none.
  const ArenaClient stopped(
      Context(std::make_shared<const Config>(config), clock, stop.get_token()));
  EXPECT_TRUE(error_of([&] { wait_device_token(stopped, start); }).is_cancelled());
  EXPECT_FALSE(std::filesystem::exists(config.creds_path));
}

TEST_F(DeviceLogin, TheBackgroundPollTurnsTheAppSessionOnAfterALogin) {
  const std::filesystem::path marker = app_session_path(config);
  const json start = start_device_login(client());
  // A refusal first, to show that the marker does not appear merely because the poll ran.
  token_replies({{{"status", 403}}});
  poll_device_token(testing::test_context(config, clock), start);
  EXPECT_FALSE(std::filesystem::exists(marker));

  // Approved, even if the account check then refuses the token: the marker is on.
  arena.script(
      {{"pending_polls", 0}, {"routes", {{"device_me", {{"replies", {{{"status", 401}}}}}}}}});
  poll_device_token(testing::test_context(config, clock), start);
  EXPECT_EQ(testing::slurp(marker), "1");
  // The token was stored before the account check, so the refused check does not undo the login.
  EXPECT_NE(creds_file().find(arena.token()), std::string::npos);
}

TEST_F(DeviceLogin, TheBackgroundPollEndsSilently) {
  const json start = start_device_login(client());
  const size_t before = arena.requests().size();
  // A copy, so the fixture's own address stays valid for the calls that follow.
  Config refused = config;
  refused.agent_url = "http://arena.example.org/a2a";  // not an accepted address
  poll_device_token(testing::test_context(refused, clock), start);
  // This start answer has no device_code, so there is nothing to poll for.
  poll_device_token(testing::test_context(config, clock), json{{"interval", 1}});
  // Neither call got as far as the network, and neither threw: an exception here would fail the
  // test.
  EXPECT_EQ(arena.requests().size(), before);
  arena.stop();
  // A lost connection is swallowed in the same way.
  poll_device_token(testing::test_context(config, clock), start);
  EXPECT_FALSE(std::filesystem::exists(app_session_path(config)));
  EXPECT_FALSE(std::filesystem::exists(config.creds_path));
}

}  // namespace
}  // namespace pxk::arena
