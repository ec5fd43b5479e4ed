// The local service under load, beside a bare cpp-httplib server in the same run:
//   - the resident memory of an idle `pxk serve` (target: at most 15 MB);
//   - the latency of GET /api/v1/health with 64 concurrent keep-alive clients, p50 and p99, for
//     `pxk serve` and for a bare cpp-httplib server (its own process, TCP_NODELAY, a worker per
//     client) answering the same body (target: p99 within 1.5x of the bare server's).
// The servers take turns, two rounds each. Everything stays on 127.0.0.1.
//   build/bench/bench/serve_bench            (PXK_BENCH_REQUESTS per client, default 2000)
// The arguments scripts/bench passes on are for the download benchmark; this one ignores them.

#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/discovery.hpp"
#include "common/process/process.hpp"
#include "support/files.hpp"
#include "support/raw_http.hpp"
#include "support/run_pxk.hpp"
#include "support/scoped_env.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kClients = 64;
constexpr int kWarmup = 50;
const std::string kBody =
    R"({"api_version":"1","service":"PexaraLocalHelper","status":"ok","version":"0.3.0"})";

// One request on a kept-alive connection and its whole answer.
void health(pxk::testing::RawConnection& c) {
  static const std::string request = "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (!c.send(request)) throw std::runtime_error("send failed");
  if (c.read_response().body != kBody) throw std::runtime_error("wrong body");
}

struct Figures {
  double p50_ms, p99_ms, per_second;
};

// Every client connects and warms up first; then all of them send together, so that both servers
// meet 64 busy connections at once (a slow accept would otherwise stagger them).
Figures load(uint16_t port, int requests) {
  std::vector<std::vector<double>> latencies(kClients);
  std::vector<Clock::time_point> starts(kClients), ends(kClients);
  std::vector<std::string> failures(kClients);
  std::latch ready(kClients);
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      bool arrived = false;
      try {
        pxk::testing::RawConnection client(port);
        for (int i = 0; i < kWarmup; ++i) health(client);
        latencies[c].reserve(static_cast<size_t>(requests));
        arrived = true;
        ready.arrive_and_wait();
        starts[c] = Clock::now();
        for (int i = 0; i < requests; ++i) {
          const auto t0 = Clock::now();
          health(client);
          latencies[c].push_back(
              std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        ends[c] = Clock::now();
      } catch (const std::exception& e) {
        failures[c] = e.what();
        if (!arrived) ready.count_down();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& f : failures) {
    if (!f.empty()) throw std::runtime_error("client failed: " + f);
  }
  const double seconds =
      std::chrono::duration<double>(*std::max_element(ends.begin(), ends.end()) -
                                    *std::min_element(starts.begin(), starts.end()))
          .count();
  std::vector<double> all;
  for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  const auto at = [&](double q) { return all[std::min(all.size() - 1, size_t(q * all.size()))]; };
  return {at(0.50), at(0.99), double(all.size()) / seconds};
}

// The bare server, in a process of its own, answering the same body. Bound before the fork, so
// that the port is known here and taken once the child listens.
pid_t start_bare_server(uint16_t& port) {
  httplib::Server bare;
  bare.new_task_queue = [] { return new httplib::ThreadPool(kClients + 8); };
  bare.set_tcp_nodelay(true);
  bare.set_keep_alive_max_count(1'000'000);
  bare.Get("/api/v1/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kBody, "application/json");
  });
  port = static_cast<uint16_t>(bare.bind_to_any_port("127.0.0.1"));
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  bare.listen_after_bind();
  ::_exit(0);
}

double resident_mb(uint32_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  const char* env = std::getenv("PXK_BENCH_REQUESTS");
  const int requests = env ? std::atoi(env) : 2000;

  uint16_t bare_port = 0;
  const pid_t bare = start_bare_server(bare_port);

  pxk::testing::TempDir home;
  const uint16_t pxk_port = pxk::process::find_free_port(40000);
  pxk::testing::TempDir scratch;
  pxk::testing::RunningPxk pxk({"serve", "--port", std::to_string(pxk_port)},
                               {{"PXK_HOME", home.path().string()}}, scratch.path());
  std::optional<pxk::discovery::Discovery> record;
  for (int i = 0; i < 500 && !(record = pxk::discovery::read_discovery(home.path())); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!record) {
    std::fprintf(stderr, "pxk serve did not start: %s\n", pxk.err().c_str());
    return 1;
  }

  // Idle: started, nothing asked yet, given a moment to settle.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double idle_mb = resident_mb(pxk.pid());
  std::printf("idle RSS of pxk serve: %.1f MB (target: at most 15 MB)\n", idle_mb);

  std::printf("GET /api/v1/health, %d keep-alive clients, %d requests each:\n", kClients, requests);
  double worst_ratio = 0;
  for (int round = 1; round <= 2; ++round) {
    const Figures ours = load(pxk_port, requests);
    const Figures theirs = load(bare_port, requests);
    const double ratio = ours.p99_ms / theirs.p99_ms;
    worst_ratio = std::max(worst_ratio, ratio);
    std::printf("  round %d  pxk serve: p50 %.3f ms, p99 %.3f ms, %.0f req/s\n", round, ours.p50_ms,
                ours.p99_ms, ours.per_second);
    std::printf("           bare httplib: p50 %.3f ms, p99 %.3f ms, %.0f req/s  (p99 ratio %.2f)\n",
                theirs.p50_ms, theirs.p99_ms, theirs.per_second, ratio);
  }
  std::printf("worst p99 ratio %.2f (target: at most 1.5)\n", worst_ratio);
  std::printf("RSS of pxk serve after the load: %.1f MB\n", resident_mb(pxk.pid()));

  httplib::Client stop("127.0.0.1", pxk_port);
  stop.set_bearer_token_auth(record->token);
  stop.Post("/api/v1/shutdown");
  pxk.wait_exit(std::chrono::seconds(10));
  ::kill(bare, SIGKILL);
  ::waitpid(bare, nullptr, 0);
  return 0;
}
