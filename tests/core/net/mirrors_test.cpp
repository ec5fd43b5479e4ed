/*
 * Checks how the three configured hosts are probed and how long the answers are kept. The clock,
 * the cache and the probe function are handed to probe_mirrors, so a test can move time by hand
 * and count probe runs, and results are compared as whole MirrorReachability values. The last test
 * leaves these out and opens real loopback connections.
 */
#include "core/net/mirrors.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "fakes/fake_clock.hpp"
#include "fakes/tcp_fakes.hpp"
#include "support/socket.hpp"

namespace pxk::net {
namespace {

using namespace std::chrono_literals;

// The three host settings point at loopback addresses (no test probes a public host).
class Mirrors : public ::testing::Test {
 protected:
  Mirrors() {
    hosts.hugging_face = "127.0.0.1:1";
    hosts.hf_mirror = "127.0.0.1:2";
    hosts.modelscope_files = "127.0.0.1:3";
  }
  // Initialised before the constructor body runs, so the three assignments there replace built-in
  // values and the other settings keep theirs.
  Hosts hosts = Hosts::built_in();
};

// Without a port the result gets 443. An IPv6 address needs brackets, which are stripped:
// "[::1]:8443" gives "::1" and 8443, while a bare "::1" is refused. Port 0, 65536 and names such
// as "https" are refused too.
TEST(SplitHostPort, Table) {
  using R = std::optional<std::pair<std::string, std::uint16_t>>;
  const std::vector<std::pair<std::string, R>> cases = {
      {"huggingface.co", R{{"huggingface.co", 443}}},
      {"127.0.0.1:8443", R{{"127.0.0.1", 8443}}},
      {"[::1]:8443", R{{"::1", 8443}}},
      {"[::1]", R{{"::1", 443}}},
      {"host:", std::nullopt},
      {"host:0", std::nullopt},
      {"host:65536", std::nullopt},
      {"host:https", std::nullopt},
      {":443", std::nullopt},
      {"::1", std::nullopt},
      {"[::1]x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(split_host_port(in), out) << in;
}

TEST_F(Mirrors, CachesTheResultFor600SecondsAfterTheProbeEnded) {
  fakes::FakeClock clock;
  ReachabilityCache cache;
  // Probes run on several threads at once, so the counter is atomic and the set of thread ids is
  // guarded by the mutex.
  std::atomic<int> probes{0};
  std::mutex m;
  std::set<std::thread::id> threads;
  const auto caller = std::this_thread::get_id();
  HostProbe probe = [&](const std::string& host) {
    ++probes;
    {
      std::lock_guard lock(m);
      threads.insert(std::this_thread::get_id());
    }
    clock.advance(1s);  // probing takes time; the cache counts from its end
    return std::pair{host, host == "127.0.0.1:2"};
  };

  const MirrorReachability expected = {
      {"127.0.0.1:1", false}, {"127.0.0.1:2", true}, {"127.0.0.1:3", false}};
  EXPECT_EQ(probe_mirrors(hosts, cache, clock, probe), expected);
  EXPECT_EQ(probes, 3);
  EXPECT_EQ(threads.size(), 3u);
  // Probing must not happen on the calling thread.
  EXPECT_FALSE(threads.count(caller));

  // One millisecond short of 600 s since the last probe moved the clock, so the cached result must
  // still be served.
  clock.advance(599s + 999ms);
  EXPECT_EQ(probe_mirrors(hosts, cache, clock, probe), expected);
  EXPECT_EQ(probes, 3) << "a fresh result was probed again";

  clock.advance(1ms);  // 600 s after the end of the probe
  EXPECT_EQ(probe_mirrors(hosts, cache, clock, probe), expected);
  // Expiry renews the whole set: three more probes make six.
  EXPECT_EQ(probes, 6);
}

TEST_F(Mirrors, AProbeThatEndsAbnormallyAddsNothing) {
  fakes::FakeClock clock;
  ReachabilityCache cache;
  HostProbe probe = [](const std::string& host) -> std::pair<std::string, bool> {
    // A throwing probe leaves its host out of the result, which differs from listing it as false.
    if (host == "127.0.0.1:1") throw std::runtime_error("probe broke");
    return {host, true};
  };
  EXPECT_EQ(probe_mirrors(hosts, cache, clock, probe),
            (MirrorReachability{{"127.0.0.1:2", true}, {"127.0.0.1:3", true}}));
}

// A loopback port that refuses connections for as long as the object lives: it is bound, so no
// parallel test can take it, but never listened on.
class RefusingPort {
 public:
  RefusingPort() : socket_(testing::TestSocket::bound()) {}
  int port() const { return socket_.port(); }

 private:
  testing::TestSocket socket_;
};

TEST_F(Mirrors, ProbesLoopbackPortsForReal) {
  const RefusingPort refusing;
  const int closed = refusing.port();
  fakes::RecordingProxy open;  // any listener that accepts
  const std::string up = "127.0.0.1:" + std::to_string(open.port());
  const std::string down = "127.0.0.1:" + std::to_string(closed);
  hosts.hugging_face = up;
  hosts.hf_mirror = down;
  // The port is not a number, yet the host is still listed, as unreachable.
  hosts.modelscope_files = "127.0.0.1:http";
  EXPECT_EQ(probe_host(up), std::pair(up, true));
  EXPECT_EQ(probe_host(down), std::pair(down, false));
  EXPECT_EQ(probe_mirrors(hosts),
            (MirrorReachability{{up, true}, {down, false}, {"127.0.0.1:http", false}}));
  EXPECT_TRUE(open.requests().empty()) << "the probe spoke to the host";
}

}  // namespace
}  // namespace pxk::net
