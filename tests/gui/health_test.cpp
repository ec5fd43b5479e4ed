#include "gui/health.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "common/process/process.hpp"
#include "fake_health.hpp"
#include "support/scoped_env.hpp"

namespace pxk::gui {
namespace {

using std::chrono::milliseconds;

// A port where nothing listens any more.
int closed_port() {
  return FakeHealth().port();
}

TEST(CheckHealth, OnlyTheServiceAnswerCounts) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    bool live;
  } cases[] = {
      {"the service", 200, kServiceBody, true},
      {"204 without a body", 204, "", false},
      {"404", 404, "not found", false},
      {"500 with the service body", 500, kServiceBody, false},
      {"another program's 2xx", 200, R"({"status":"ok"})", false},
      {"another service name", 200, R"({"service":"Other","status":"ok"})", false},
      {"not ok", 200, R"({"service":"PexaraLocalHelper","status":"starting"})", false},
      {"not JSON", 200, "ok", false},
  };
  for (const Case& c : cases) {
    const FakeHealth fake(c.status, c.body);
    EXPECT_EQ(check_health(fake.origin()), c.live) << c.what;
  }
  EXPECT_FALSE(check_health("http://127.0.0.1:" + std::to_string(closed_port()))) << "closed";
}

TEST(CheckHealth, AnAnswerLaterThanTheLimitIsNone) {
  FakeHealth fake(200, kServiceBody, /*hold=*/true);
  EXPECT_FALSE(check_health(fake.origin(), milliseconds(100)));
}

TEST(CheckHealth, NoProxyOfTheEnvironmentIsUsed) {
  const std::string dead = "http://127.0.0.1:" + std::to_string(closed_port());
  std::vector<std::unique_ptr<testing::ScopedEnv>> env;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    env.push_back(std::make_unique<testing::ScopedEnv>(name, dead));
  }
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    env.push_back(std::make_unique<testing::ScopedEnv>(name, std::nullopt));
  }
  const FakeHealth fake;
  EXPECT_TRUE(check_health(fake.origin()));
}

TEST(IsLive, TheRecordedProcessMustRunToo) {
  FakeHealth fake;
  discovery::Discovery d{fake.origin(), kTestToken, process::current_pid(), "0.3.0", "1"};
  EXPECT_TRUE(is_live(d));
  d.pid = ended_pid();
  EXPECT_FALSE(is_live(d));
  EXPECT_EQ(fake.requests(), 1);  // a dead process needs no request
}

}  // namespace
}  // namespace pxk::gui
