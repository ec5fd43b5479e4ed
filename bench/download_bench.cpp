// Download throughput: a 1 GiB file from a local release host through download::download_file
// (written and SHA-256-checked while streaming) against `curl -o FILE` and against
// `curl -o FILE && sha256sum FILE`, same server, same run. Output goes to tmpfs so the disk does
// not decide the race.
//
//   build/ci/bench/download_bench [size in MiB, default 1024] [runs, default 3]
//
// Targets: download_file at most 1.10x the time of `curl -o`, and at least 3x faster than
// `curl -o && sha256sum`.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/deploy/download.hpp"
#include "core/sha256.hpp"
#include "fakes/release_host.hpp"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Runs a program with an argument vector (no shell); returns its exit status.
int run(const std::vector<std::string>& argv, const char* stdout_path = nullptr) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_path) {
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const fs::path dir = fs::path("/dev/shm") / ("pxk-download-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path source = dir / "source.bin";
  {
    std::mt19937_64 gen(1);
    std::vector<uint64_t> block((1 << 20) / 8);
    std::ofstream out(source, std::ios::binary);
    for (uint64_t i = 0; i < mib; ++i) {
      for (auto& w : block) w = gen();
      out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
    }
  }
  std::string want;
  {
    pxk::Sha256 h;
    std::ifstream in(source, std::ios::binary);
    std::vector<char> buf(1 << 20);
    while (in.read(buf.data(), buf.size()) || in.gcount() > 0) h.update(buf.data(), in.gcount());
    want = h.finish_hex();
  }

  pxk::fakes::ReleaseHost host;
  host.add_file_from_disk("/big.bin", source);
  const std::string url = host.url("/big.bin");
  const std::string curl = "/usr/bin/curl", sha256sum = "/usr/bin/sha256sum";
  const fs::path out = dir / "out.bin";
  // The loopback host is reached directly, whatever proxies the environment names.
  pxk::Config config = pxk::Config::from_environment();
  config.net.proxy_variables.clear();
  const pxk::Context context(std::make_shared<const pxk::Config>(std::move(config)));

  std::vector<double> ours, curl_only, curl_and_sum;
  for (int r = 0; r < runs; ++r) {
    fs::remove(out);
    auto t = Clock::now();
    pxk::deploy::download::download_file(context, url, want, out, "bench", {});
    ours.push_back(seconds_since(t));

    fs::remove(out);
    t = Clock::now();
    if (run({curl, "-s", "--noproxy", "*", "-o", out.string(), url}) != 0) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    curl_only.push_back(seconds_since(t));

    fs::remove(out);
    t = Clock::now();
    const std::string sum_file = (dir / "sum.txt").string();
    if (run({curl, "-s", "--noproxy", "*", "-o", out.string(), url}) != 0 ||
        run({sha256sum, out.string()}, sum_file.c_str()) != 0) {
      std::fprintf(stderr, "curl && sha256sum failed\n");
      return 1;
    }
    curl_and_sum.push_back(seconds_since(t));
    std::ifstream sum(sum_file);
    std::string got;
    sum >> got;
    if (got != want) {
      std::fprintf(stderr, "sha256sum disagrees\n");
      return 1;
    }
  }
  fs::remove_all(dir);

  const double a = median(ours), b = median(curl_only), c = median(curl_and_sum);
  std::printf("file: %llu MiB, runs: %d (medians)\n", static_cast<unsigned long long>(mib), runs);
  std::printf("download_file (verified)      %7.3f s  %8.1f MiB/s\n", a, mib / a);
  std::printf("curl -o FILE                  %7.3f s  %8.1f MiB/s\n", b, mib / b);
  std::printf("curl -o FILE && sha256sum     %7.3f s  %8.1f MiB/s\n", c, mib / c);
  std::printf("download_file / curl          %7.2fx  (target <= 1.10x)\n", a / b);
  std::printf("(curl && sha256sum) / ours    %7.2fx  (target >= 3x)\n", c / a);
  return 0;
}
