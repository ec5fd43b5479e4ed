// The machine, deployment and guarded routes of a real `pxk serve` process in a temporary data
// home, beside the fake chat model and the fake Pexara Arena.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/discovery.hpp"
#include "core/state.hpp"
#include "fakes/chat_model.hpp"
#include "fakes/fake_arena.hpp"
#include "support/config.hpp"
#include "support/files.hpp"
#include "support/port_block.hpp"
#include "support/raw_http.hpp"
#include "support/run_pxk.hpp"
#include "support/system.hpp"

namespace pxk::testing {
namespace {

using nlohmann::json;

// The single service started here and every request sent by call() must use the same number, so
// both take it from this function.
uint16_t port() {
  return static_cast<uint16_t>(own_port_block() + 86);
}

struct Answer {
  int status = 0;
  json body;
};

// Every call opens a new connection and asks the server to close it afterwards. Header lines each
// end in CRLF and the last CRLF ends the head. Content headers are sent only with a body, so a GET
// carries none.
Answer call(const std::string& token, const std::string& method, const std::string& path,
            const std::string& body = "") {
  RawConnection c(port());
  std::string head = method + " " + path + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                     token + "\r\nConnection: close\r\n";
  if (!body.empty()) {
    head +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  c.send(head + "\r\n" + body);
  const RawResponse r = c.read_response();
  // A body that is not JSON makes parse throw, which fails the test.
  return {r.status, json::parse(r.body)};
}

Deployment at(const std::string& framework, const std::string& base_url) {
  Deployment d;
  d.framework = framework;
  d.base_url = base_url;
  d.served_model = "m";
  return d;
}

TEST(ServeRoutes, TheMachineDeploymentsAndTheLoginCheckOfARealService) {
  if (testing::under_wine()) GTEST_SKIP() << testing::kNoPowerShell;  // the hardware probe
  TempDir dir;
  const auto home = dir.path() / "home";
  fakes::ChatModel refusing, silent;
  // This server is up and answers at once, but turns the request away.
  refusing.set_reply("/v1/models", {401, R"({"error":"key"})"});
  // The reply is held back for 60 seconds, which stands in for a server that never answers.
  silent.set_reply("/v1/models", {200, "{}", "application/json", std::chrono::seconds(60)});
  State s;
  s.deployments = {at("quillox", refusing.base_url()), at("llamacpp-vulkan", silent.base_url())};
  // The state is written before the service starts, so that the deployments are already in its
  // data home.
  State::save(test_config(home), s);
  fakes::FakeArena arena;

  // The two variables given as nullopt carry no value, and the Arena configuration directory lies
  // inside the fresh temporary one, so a login belonging to whoever runs the tests cannot sign
  // this service in.
  RunningPxk pxk({"serve", "--port", std::to_string(port())},
                 {{"PXK_HOME", home.string()},
                  {"PEXARA_ARENA_AGENT_URL", arena.agent_url()},
                  {"PEXARA_ARENA_TOKEN", std::nullopt},
                  {"PXK_RC_KEY", std::nullopt},
                  {"PEXARA_ARENA_CONFIG_DIR", (dir.path() / "arena").string()}},
                 dir.path());
  std::optional<discovery::Discovery> d;
  // Each poll assigns d, so it holds the record once this passes. It has to be an ASSERT because
  // every later line reads the token through d.
  ASSERT_TRUE(eventually([&] { return (d = discovery::read_discovery(home)).has_value(); }));

  const Answer hardware = call(d->token, "GET", "/api/v1/hardware");
  EXPECT_EQ(hardware.status, 200);
  // Only the types are checked, since the values belong to the machine.
  EXPECT_TRUE(hardware.body["os"].is_string()) << hardware.body.dump();
  EXPECT_TRUE(hardware.body["cpu_cores"].is_number_unsigned()) << hardware.body.dump();

  const Answer options = call(d->token, "GET", "/api/v1/options");
  EXPECT_EQ(options.status, 200);
  EXPECT_TRUE(options.body["frameworks"].is_array());
  EXPECT_TRUE(options.body.contains("plan_source"));

  // A server that refuses the key and one that never answers are both not running.
  const Answer listed = call(d->token, "GET", "/api/v1/deployments");
  ASSERT_EQ(listed.status, 200);
  // The size must hold before the elements are read, because indexing a const json array does not
  // check bounds.
  ASSERT_EQ(listed.body["deployments"].size(), 2u);
  // The list keeps the order of the saved state: entry 0 is the refusing server, entry 1 the
  // silent one.
  EXPECT_EQ(listed.body["deployments"][0]["running"], false);
  EXPECT_EQ(listed.body["deployments"][1]["running"], false);

  // Not signed in: the guarded routes refuse without asking Pexara Arena.
  const Answer deploy = call(d->token, "POST", "/api/v1/deployments",
                             R"({"framework":"quillox","model":"qwen3.5-0.8b"})");
  const Answer chat = call(d->token, "POST", "/api/v1/cloud/chat", R"({"message":"hi"})");
  for (const Answer& a : {deploy, chat}) {
    EXPECT_EQ(a.status, 401);
    EXPECT_EQ(
        a.body,
        json({{"error",
               {{"code", "login_required"},
                {"message", "请先登录：运行 pxk login，在浏览器里用 GitHub 登录 Pexara Arena"}}}}));
  }
  // This covers the whole run, so the hardware, options and deployments routes did not contact the
  // Arena either.
  EXPECT_TRUE(arena.requests().empty());
}

}  // namespace
}  // namespace pxk::testing
