// The service run in this process: port, daemon.json, the address line and the shutdown.

#include "server/service/serve.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/discovery.hpp"
#include "common/error.hpp"
#include "common/process/process.hpp"
#include "fakes/fake_arena.hpp"
#include "support/config.hpp"
#include "support/files.hpp"
#include "support/gate.hpp"
#include "support/held_port.hpp"
#include "support/port_block.hpp"
#include "support/raw_http.hpp"
#include "support/scoped_env.hpp"
#include "support/system.hpp"

namespace pxk::server::service {
namespace {

namespace fs = std::filesystem;
using pxk::testing::eventually;
using pxk::testing::HeldPort;
using pxk::testing::slurp;

// Ports of this test file's own, at the top of the process's block: the service closes its
// connections first, so their TIME_WAIT stays on these ports for a minute, where the searches of
// other tests (which start at the bottom) do not look.
uint16_t port(int i) {
  // The sum is made in int and then cut to 16 bits, so the block's start plus 80 plus i has to
  // stay within 65535. port(0) is the start + 80 and port(11) the start + 91; a new test needs an
  // index that no other test here uses.
  return static_cast<uint16_t>(pxk::testing::own_port_block() + 80 + i);
}

// A service running on its own thread; its address line is kept.
class Service {
 public:
  // The callback captures this, so a Service must stay at one address while its run lasts. It
  // replaces any announce the caller had put in options, and takes the lock because the test
  // thread polls line() meanwhile.
  Service(const Config& config, ServeOptions options) {
    options.announce = [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      line_ = line;
    };
    // launch::async makes the run start without waiting for anyone; a deferred one would begin in
    // end(), and started() would stay false. The context is built here on the caller's thread, and
    // the lambda is mutable so that options can be moved on into serve.
    done_ = std::async(std::launch::async, [ctx = testing::test_context(config),
                                            options = std::move(options)]() mutable {
      serve(ctx, std::move(options));
    });
  }
  std::string line() {
    std::lock_guard lock(mutex_);
    return line_;
  }
  bool started() { return !line().empty(); }
  // Waits for the run's end and rethrows its error.
  void end() { done_.get(); }
  // A wait of zero seconds polls without blocking. It has to come before end(), because get()
  // leaves the future with no state to ask.
  bool ended() { return done_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

 private:
  // Members are destroyed in reverse order, and the destructor of a future from std::async blocks
  // until the run is over. With done_ last, mutex_ and line_ outlive the callback that uses them.
  // It also means that a service which came up must be shut down before its Service goes out of
  // scope.
  std::mutex mutex_;
  std::string line_;
  std::future<void> done_;
};

httplib::Result post_shutdown(uint16_t p, const std::string& token) {
  httplib::Client client("127.0.0.1", p);
  client.set_bearer_token_auth(token);
  return client.Post("/api/v1/shutdown");
}

TEST(Serve, SearchesFromTheConfiguredStartPublishesItselfAndStops) {
  pxk::testing::TempDir dir;
  Config config = testing::test_config(dir.path() / "home");
  config.serve_port_start = port(0);
  // Held before the service starts, this port forces the search one step on: port(0) is taken, so
  // the address must carry port(1).
  HeldPort busy(port(0));
  Service service(config, {});
  ASSERT_TRUE(eventually([&] { return service.started(); }));
  const std::string url = "http://127.0.0.1:" + std::to_string(port(1));
  EXPECT_EQ(service.line(), "本地服务接口：" + url + "\n");

  const fs::path file = dir.path() / "home" / "daemon.json";
  // Reading the file right after the address line also pins the order of the start: the record has
  // to be complete before the line is announced.
  const std::string text = slurp(file);
  const std::optional<discovery::Discovery> record = discovery::parse(text);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->token.size(), 48u);
  EXPECT_EQ(record->token.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The whole text is compared, so member order, two-space indentation and the absence of a final
  // newline are fixed. The pid is the test's own, since the service is a thread of this process.
  EXPECT_EQ(text, "{\n  \"url\": \"" + url + "\",\n  \"token\": \"" + record->token +
                      "\",\n  \"pid\": " + std::to_string(process::current_pid()) +
                      ",\n  \"version\": \"0.3.0\",\n  \"api_version\": \"1\"\n}");
  if (const auto mode = testing::posix_mode(file)) {
    EXPECT_EQ(*mode, 0600u);
  }

  const auto refused = post_shutdown(port(1), "wrong");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_FALSE(service.ended());
  const auto stopping = post_shutdown(port(1), record->token);
  ASSERT_TRUE(stopping);
  EXPECT_EQ(stopping->status, 200);
  EXPECT_EQ(stopping->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(stopping->body, R"({"status":"shutting_down"})");
  // The reply can arrive while the run is still winding down, so the file is looked for after
  // end(), when the cleanup is done.
  service.end();
  EXPECT_FALSE(fs::exists(file));
}

// Two services that search from one start at the same moment both come up, on two ports: the
// search binds the port it tries instead of probing it first.
TEST(Serve, ServicesStartedTogetherTakeTwoPorts) {
  pxk::testing::TempDir dir;
  std::vector<std::unique_ptr<Service>> services;
  for (const char* name : {"a", "b"}) {
    Config config = testing::test_config(dir.path() / name);
    config.serve_port_start = port(10);
    ServeOptions options;
    options.token = std::string(48, name[0]);
    // A Service holds a mutex and a callback with its own address, so it cannot move when the
    // vector grows; the unique_ptr keeps it in place.
    services.push_back(std::make_unique<Service>(config, std::move(options)));
  }
  ASSERT_TRUE(eventually([&] { return services[0]->started() && services[1]->started(); }));
  // Which run gets port(10) is left to chance, so the two lines are compared as a set.
  std::set<std::string> lines{services[0]->line(), services[1]->line()};
  EXPECT_EQ(lines, (std::set<std::string>{
                       "本地服务接口：http://127.0.0.1:" + std::to_string(port(10)) + "\n",
                       "本地服务接口：http://127.0.0.1:" + std::to_string(port(11)) + "\n"}));
  for (const std::string& line : lines) {
    // The last ASCII colon stands before the port: the one in "http:" comes earlier, and the one
    // after the Chinese label is a different, full-width character. stoul stops at the newline.
    const uint16_t p = static_cast<uint16_t>(std::stoul(line.substr(line.rfind(':') + 1)));
    ASSERT_TRUE(post_shutdown(
        p, services[0]->line() == line ? std::string(48, 'a') : std::string(48, 'b')));
  }
  for (auto& service : services) service->end();
}

TEST(Serve, AGivenPortInUseFailsWithTheSystemsTextAndWritesNothing) {
  pxk::testing::TempDir dir;
  const Config config = testing::test_config(dir.path() / "home");
  fs::create_directories(dir.path() / "home");
  std::ofstream(dir.path() / "home" / "daemon.json") << "earlier";
  HeldPort busy(port(2));
  ServeOptions options;
  options.port = port(2);
  Service service(config, std::move(options));
  try {
    service.end();
    // Reached when end() returns normally; without it a run that should have failed but did not
    // would pass the test.
    ADD_FAILURE() << "served on a port in use";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), pxk::testing::port_in_use_text());
    EXPECT_TRUE(e.causes().empty());
  }
  EXPECT_EQ(service.line(), "");
  EXPECT_EQ(slurp(dir.path() / "home" / "daemon.json"), "earlier");
}

// To a bind call, port 0 means any free port. Here a given 0 ends the run with an error instead,
// and before the data home is created.
TEST(Serve, PortZeroIsNoPort) {
  pxk::testing::TempDir dir;
  ServeOptions options;
  options.port = 0;
  Service service(testing::test_config(dir.path() / "home"), std::move(options));
  try {
    service.end();
    ADD_FAILURE() << "served on port 0";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "找不到可用端口");
  }
  EXPECT_FALSE(fs::exists(dir.path() / "home"));
}

TEST(Serve, ADataHomeThatCannotBeMadeEndsTheRunAndClosesTheListener) {
  pxk::testing::TempDir dir;
  std::ofstream(dir.path() / "home") << "a file where the data home should be";
  ServeOptions options;
  options.port = port(5);
  Service service(testing::test_config(dir.path() / "home"), std::move(options));
  try {
    service.end();
    ADD_FAILURE() << "served without its record";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), (dir.path() / "home").string() + " 不是文件夹");
  }
  EXPECT_EQ(service.line(), "");
  // HeldPort takes the very port the run was given, which shows that the failed run did not keep
  // its listener.
  EXPECT_NO_THROW(HeldPort{port(5)}) << "the port is free again";
}

// The existing file has to survive both ends of the run: the start, which would otherwise write a
// record, and the stop, which would otherwise remove one.
TEST(Serve, WithoutDiscoveryNothingIsWrittenOrRemoved) {
  pxk::testing::TempDir dir;
  const Config config = testing::test_config(dir.path() / "home");
  fs::create_directories(dir.path() / "home");
  std::ofstream(dir.path() / "home" / "daemon.json") << "someone else's";
  ServeOptions options;
  options.port = port(3);
  options.token = "given-token";
  options.write_discovery = false;
  Service service(config, std::move(options));
  ASSERT_TRUE(eventually([&] { return service.started(); }));
  EXPECT_EQ(service.line(), "本地服务接口：http://127.0.0.1:" + std::to_string(port(3)) + "\n");
  ASSERT_EQ(post_shutdown(port(3), "given-token")->status, 200);
  service.end();
  EXPECT_EQ(slurp(dir.path() / "home" / "daemon.json"), "someone else's");
}

TEST(Serve, ARecordThatAnotherRunReplacedIsLeftInPlace) {
  pxk::testing::TempDir dir;
  const Config config = testing::test_config(dir.path() / "home");
  ServeOptions options;
  options.port = port(4);
  options.token = "first";
  Service service(config, std::move(options));
  ASSERT_TRUE(eventually([&] { return service.started(); }));
  const fs::path file = dir.path() / "home" / "daemon.json";
  // The later record differs from the run's own in url and token but has the same pid, so the pid
  // alone cannot tell whose record it is.
  const std::string second =
      discovery::to_pretty({"http://127.0.0.1:1", "second", process::current_pid(), "0.3.0", "1"});
  std::ofstream(file, std::ios::binary) << second;
  ASSERT_EQ(post_shutdown(port(4), "first")->status, 200);
  service.end();
  EXPECT_EQ(slurp(file), second);
}

TEST(Serve, AnOpenStreamKeepsTheServiceUntilItsJobHasEnded) {
  pxk::testing::TempDir dir;
  fakes::FakeArena arena;
  Config config = testing::test_config(dir.path() / "home");
  config.agent_url = arena.agent_url();
  fs::create_directories(config.creds_path.parent_path());
  std::ofstream(config.creds_path)
      << R"({"agent_url":")" + arena.agent_url() + R"(","token":")" + arena.token() + R"("})";
  pxk::testing::Gate gate;
  ServeOptions options;
  options.port = port(6);
  options.token = "t";
  options.write_discovery = false;
  options.plan.frameworks.push_back({"quillox", "Quillox", "", "supported", true, true});
  Model m;
  m.id = "m";
  m.quillox_name = "m";
  options.plan.models.push_back(m);
  // The gate holds the job inside the engine until the test opens it; the throw then ends the job
  // as failed. The lambda keeps a reference, so gate has to be declared before service: service is
  // destroyed first and waits for its run.
  options.engine = [&gate](const Context&, const Plan&, const deploy::DeployRequest&,
                           const deploy::ProgressSink&) -> deploy::DeployResult {
    gate.pass();
    throw Error("下载失败");
  };
  Service service(config, std::move(options));
  ASSERT_TRUE(eventually([&] { return service.started(); }));

  httplib::Client client("127.0.0.1", port(6));
  client.set_bearer_token_auth("t");
  const auto started = client.Post("/api/v1/deployments", R"({"framework":"quillox","model":"m"})",
                                   "application/json");
  ASSERT_TRUE(started);
  ASSERT_EQ(started->status, 202);
  const std::string id = nlohmann::json::parse(started->body)["job_id"];
  pxk::testing::RawConnection stream(port(6));
  stream.send("GET /api/v1/jobs/" + id +
              "/events HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer t\r\n\r\n");
  // Reading up to the blank line after the headers makes sure the stream is open before the
  // shutdown is requested.
  stream.read_until("\r\n\r\n");

  ASSERT_EQ(post_shutdown(port(6), "t")->status, 200);
  EXPECT_FALSE(service.ended());
  gate.open();
  // The stream goes on to the job's end and its final record; then the service stops.
  EXPECT_NE(stream.read_until("event: done\ndata: ").find("部署失败，请在线模型分析原因"),
            std::string::npos);
  // The first read stopped right behind "data: ", so this one returns the final record alone, up
  // to the blank line that closes a server-sent event.
  EXPECT_NE(stream.read_until("\n\n").find(R"("status":"failed")"), std::string::npos);
  service.end();
}

}  // namespace
}  // namespace pxk::server::service
