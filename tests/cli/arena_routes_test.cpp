// The online-agent routes of a real `pxk serve` in front of the fake Pexara Arena: the order of
// the token layer, the method refusal and the login gate as a client meets them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "common/discovery.hpp"
#include "fakes/fake_arena.hpp"
#include "support/files.hpp"
#include "support/port_block.hpp"
#include "support/raw_http.hpp"
#include "support/run_pxk.hpp"
#include "support/scoped_env.hpp"

namespace pxk::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs one `pxk serve` and sends it a table of hand-written requests, checking the status, the
// exact body and how many device checks reach the fake arena. The rows share the service, the
// credential file and the fake, so their order matters. Each row first rewrites the credential
// file, then queues the fake's reply, then sends its request over a new connection. The row that
// stops the fake has to stay last, because nothing starts it again.
uint16_t port(int i) {
  return static_cast<uint16_t>(own_port_block() + 70 + i);
}

TEST(ArenaRoutesOfTheService, TheTokenLayerThenTheMethodThenTheLoginGate) {
  TempDir dir;
  fakes::FakeArena arena;
  const fs::path home = dir.path() / "home", creds = dir.path() / "cfg" / "arena.json";
  fs::create_directories(creds.parent_path());
  // The temporary stream truncates the file and closes it at the end of the statement, so the
  // content is on disk before the request that follows. Without a login the file exists but is
  // empty.
  const auto write_token = [&](bool held) {
    std::ofstream(creds) << (held ? R"({"agent_url":")" + arena.agent_url() + R"(","token":")" +
                                        arena.token() + R"("})"
                                  : std::string());
  };
  write_token(false);
  RunningPxk pxk({"serve", "--port", std::to_string(port(0))},
                 {{"PXK_HOME", home.string()},
                  {"PEXARA_ARENA_AGENT_URL", arena.agent_url()},
                  {"PEXARA_ARENA_CONFIG_DIR", creds.parent_path().string()},
                  {"PEXARA_ARENA_TOKEN", std::nullopt},
                  fakes::kNotStartedByPxk},
                 dir.path());
  std::optional<discovery::Discovery> d;
  // The service runs as its own process, so its discovery record is polled for. The bearer of the
  // later requests is the token read here.
  ASSERT_TRUE(eventually([&] { return (d = discovery::read_discovery(home)).has_value(); }));
  const std::string bearer = "Authorization: Bearer " + d->token + "\r\n";

  const std::string steps = "/api/v1/arena/sessions/s1/steps";
  const std::string not_signed_in =
      R"({"error":{"code":"login_required","message":"请先登录：运行 pxk login，在浏览器里用 GitHub 登录 Pexara Arena"}})";
  const std::string revoked =
      R"({"error":{"code":"login_required","message":"登录已失效或设备已被吊销，请重新运行 pxk login"}})";
  const std::string passed = R"({"steps":[]})";
  struct Case {
    const char* name;
    std::string method, target;
    bool bearer;
    bool arena_token;
    json me_reply;  // of /api/device/me; null: the fake's own; "stop": the fake is gone
    int status;
    std::string body;
    size_t device_requests;
  };
  // Pairs of rows pin the order. DELETE on the steps path without a login gives 405 and not 401,
  // so the method is judged before the login. An unknown path gives 404 even without a bearer, so
  // the token layer does not hide it. Of the device check's outcomes only a 401 closes the gate:
  // 403, 500, an HTML page and a closed port all let the request through with 200.
  const Case cases[] = {
      {"no bearer", "GET", steps, false, true, nullptr, 401,
       R"({"error":{"message":"缺少或错误的 token（见 daemon.json）"}})", 0},
      {"a method the path does not serve", "PUT", "/api/v1/arena/profile", true, true, nullptr, 405,
       "", 0},
      {"the profile without a login", "GET", "/api/v1/arena/profile", true, false, nullptr, 401,
       not_signed_in, 0},
      {"the same without a login", "DELETE", steps, true, false, nullptr, 405, "", 0},
      {"a login route", "PUT", "/api/v1/login", true, false, nullptr, 405, "", 0},
      {"an unknown path", "GET", "/api/v1/arena/x", true, false, nullptr, 404, "", 0},
      {"an unknown path without bearer", "GET", "/api/v1/arena/x", false, false, nullptr, 404, "",
       0},
      {"no login", "GET", steps, true, false, nullptr, 401, not_signed_in, 0},
      {"revoked", "GET", steps, true, true, {{"status", 401}}, 401, revoked, 1},
      {"accepted", "GET", steps, true, true, nullptr, 200, passed, 1},
      {"403", "GET", steps, true, true, {{"status", 403}}, 200, passed, 1},
      {"500", "GET", steps, true, true, {{"status", 500}}, 200, passed, 1},
      {"an HTML page",
       "GET",
       steps,
       true,
       true,
       {{"status", 200}, {"text", "<html>"}, {"content_type", "text/html"}},
       200,
       passed,
       1},
      {"a closed port", "GET", steps, true, true, "stop", 200, passed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_token(c.arena_token);
    size_t before = 0;
    if (c.me_reply == "stop") {
      arena.stop();
    } else {
      arena.answer_next("device_me", c.me_reply);
      // The fake keeps the requests of earlier rows, so a row is judged by the growth of the
      // count.
      before = arena.requests_to("device_me").size();
    }
    RawConnection connection(port(0));
    connection.send(c.method + " " + c.target + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n" +
                    (c.bearer ? bearer : "") + "\r\n");
    const RawResponse r = connection.read_response();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    // A stopped fake is not asked for its counts; that row is judged by status and body alone.
    if (c.me_reply != "stop") {
      EXPECT_EQ(arena.requests_to("device_me").size() - before, c.device_requests);
      EXPECT_TRUE(arena.requests_to("send_message").empty());
    }
  }
}

}  // namespace
}  // namespace pxk::testing
