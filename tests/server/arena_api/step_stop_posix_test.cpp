// A client that leaves while its step runs ends the step's whole process group (looked up in
// /proc here); the slot is free for the next run at once and nothing of the stopped run is kept.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "server/arena_api/step_run_fixture.hpp"
#include "server/http/running_server.hpp"
#include "server/service/routes.hpp"
#include "support/files.hpp"
#include "support/raw_http.hpp"

namespace pxk::server {
namespace {

using nlohmann::json;
using pxk::testing::eventually;

class StepStop : public testing::StepRunTest {
 protected:
  // Sends a confirmed run of step `id` of ctx-1 on `client` without waiting for the answer.
  bool send_confirmed_run(pxk::testing::RawConnection& client, const std::string& id) {
    const std::string body = R"({"confirm":true})";
    return client.send("POST /api/v1/arena/sessions/ctx-1/steps/" + id +
                       "/run HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + state().token +
                       "\r\nContent-Type: application/json\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body);
  }
};

// The process group of running process `pid` (0 when it cannot be read).
long group_of(pid_t pid) {
  const std::string stat = pxk::testing::slurp("/proc/" + std::to_string(pid) + "/stat");
  const size_t close_paren = stat.rfind(')');
  char state = 0;
  long ppid = 0, pgrp = 0;
  if (close_paren == std::string::npos ||
      std::sscanf(stat.c_str() + close_paren + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3)
    return 0;
  return pgrp;
}

// True when no process of group `group` is left but zombies (which only their reaper removes).
bool group_gone(long group) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = pxk::testing::slurp(entry.path() / "stat");
    const size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + close_paren + 1, " %c %ld %ld", &state, &ppid, &pgrp) == 3 &&
        pgrp == group && state != 'Z')
      return false;
  }
  return true;
}

TEST_F(StepStop, AClientThatLeavesEndsTheStepsProcessGroup) {
  const std::filesystem::path pid_file = dir.path() / "pid";
  const std::filesystem::path marker = dir.path() / "marker";
  cache_plan(json::array(
      {step("s1", "久等",
            "echo $$ > '" + pid_file.string() + "'; sleep 60 && touch '" + marker.string() + "'"),
       step("s2", "问好", "echo hi")}));
  http::ServerOptions options;
  options.client_poll = std::chrono::milliseconds(10);
  http::testing::RunningServer server(service::build_router(shared_state()), options);
  const pxk::testing::ChildGroupsEnder end_steps;  // before the server waits for a step
  const uint16_t port = server.port();

  long group = 0;
  {
    pxk::testing::RawConnection client(port);
    ASSERT_TRUE(send_confirmed_run(client, "s1"));
    ASSERT_TRUE(eventually([&] { return !pxk::testing::slurp(pid_file).empty(); }));
    EXPECT_EQ(busy(), "arena ctx-1 s1");
    group = group_of(std::stoi(pxk::testing::slurp(pid_file)));
    ASSERT_GT(group, 0);
  }
  ASSERT_TRUE(eventually([&] { return busy() == std::nullopt; }));
  EXPECT_TRUE(eventually([&] { return group_gone(group); }));
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_TRUE(executed().empty());

  const http::Response next = run("s2", {{"confirm", true}});
  EXPECT_EQ(next.status, 200) << next.body;
  EXPECT_EQ(body_of(next)["ok"], true);
  EXPECT_EQ(executed().size(), 1u);
}

// The page retries a step the moment it has dropped the request: the retry's claim of the busy slot
// looks the holder's client up at once, ends the left run and runs. The server's own look comes
// only once an hour here, so nothing else could notice the client in time. While the client
// still waits, the same claim is refused.
TEST_F(StepStop, ARetryRightAfterTheClientLeftRunsAtOnce) {
  const std::filesystem::path pid_file = dir.path() / "pid";
  const std::filesystem::path flag = dir.path() / "flag";
  cache_plan(json::array(
      {step("s1", "久等",
            "if [ -e '" + flag.string() + "' ]; then echo again; else touch '" + flag.string() +
                "'; echo $$ > '" + pid_file.string() + "'; sleep 60; fi")}));
  http::ServerOptions options;
  options.client_poll = std::chrono::hours(1);
  http::testing::RunningServer server(service::build_router(shared_state()), options);
  const pxk::testing::ChildGroupsEnder end_steps;  // before the server waits for a step

  long group = 0;
  {
    pxk::testing::RawConnection client(server.port());
    ASSERT_TRUE(send_confirmed_run(client, "s1"));
    ASSERT_TRUE(eventually([&] { return !pxk::testing::slurp(pid_file).empty(); }));
    group = group_of(std::stoi(pxk::testing::slurp(pid_file)));
    ASSERT_GT(group, 0);

    const http::Response refused = run("s1", {{"confirm", true}});
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(error_of(refused), "已有任务在进行：arena ctx-1 s1");
    EXPECT_FALSE(group_gone(group));
  }

  const http::Response retry = run("s1", {{"confirm", true}});
  ASSERT_EQ(retry.status, 200) << retry.body;
  EXPECT_EQ(body_of(retry)["run"]["output"], "again\n");
  EXPECT_TRUE(group_gone(group)) << "the left run was ended before the retry ran";
  EXPECT_EQ(executed().size(), 1u) << "the left run is not recorded";
  EXPECT_EQ(busy(), std::nullopt);
}

}  // namespace
}  // namespace pxk::server
