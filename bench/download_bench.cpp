// Verified-download throughput, measured as whole processes side by side in one run:
//   A  `download_bench fetch`: download::download_file of the file (written and SHA-256-checked
//      while it streams), in a process of its own;
//   B  `openssl dgst -sha256 FILE` of the file A wrote (hashing alone, from the page cache);
//   C  `curl -o FILE URL` and then `openssl dgst -sha256 FILE` (download, then hash).
// Each run does A, B, C in turn; the ratios are taken run by run, so a machine whose speed drifts
// still compares like with like. Output goes to /dev/shm, so the disk does not decide the race.
//
//   download_bench [--url URL] [--size MiB] [--runs N]
//       side by side. Without --url a generated file of --size MiB (default 1024) is served by a
//       loopback release host inside this process; with --url any static server's file is used
//       (its digest is taken from the first download). --runs: counted runs (default 5), after
//       one warm-up run.
//   download_bench fetch URL SHA256 DEST
//       one verified download to DEST, nothing else (for timing it with another tool).
//   download_bench serve FILE
//       serves FILE at /<file name> on 127.0.0.1, prints its address, ends when standard input
//       closes.
//
// Targets: A at most 1.10x B, and at most 0.5x C.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "core/deploy/download.hpp"
#include "fakes/release_host.hpp"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

struct Measured {
  double seconds = 0;
  long peak_kib = 0;  // the child's peak resident memory
};

// Runs a program with an argument vector (no shell), its standard output to `stdout_path` (or
// /dev/null). Throws when it cannot start or does not exit 0.
Measured run(const std::vector<std::string>& argv, const std::string& stdout_path = "/dev/null") {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  const auto start = SteadyClock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) throw std::runtime_error("cannot wait for " + argv[0]);
  Measured m;
  m.seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  m.peak_kib = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(argv[0] + " failed (status " + std::to_string(status) + ")");
  return m;
}

std::string first_word(const fs::path& file) {
  std::ifstream in(file);
  std::string word;
  in >> word;
  return word;
}

// `openssl dgst -sha256 -r FILE` prints "<hex> *FILE".
Measured openssl_digest(const fs::path& file, const fs::path& out, std::string& digest) {
  const Measured m = run({"/usr/bin/openssl", "dgst", "-sha256", "-r", file.string()}, out.string());
  digest = first_word(out);
  return m;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void generate(const fs::path& file, uint64_t mib) {
  std::mt19937_64 gen(1);
  std::vector<uint64_t> block((1 << 20) / 8);
  std::ofstream out(file, std::ios::binary);
  for (uint64_t i = 0; i < mib; ++i) {
    for (auto& w : block) w = gen();
    out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
  }
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

int fetch(const std::string& url, const std::string& sha256, const fs::path& dest) {
  // The benchmark's server is reached directly, whatever proxies the environment names.
  pxk::Config config = pxk::Config::from_environment();
  config.net.proxy_variables.clear();
  const pxk::Context context(std::make_shared<const pxk::Config>(std::move(config)));
  try {
    pxk::deploy::download::download_file(context, url, sha256, dest, "bench", {});
  } catch (const pxk::Error& e) {
    std::cerr << e.joined() << "\n";
    return 1;
  }
  return 0;
}

int serve(const fs::path& file) {
  pxk::fakes::ReleaseHost host;
  const std::string path = "/" + file.filename().string();
  host.add_file_from_disk(path, file);
  std::cout << host.url(path) << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}

int side_by_side(std::optional<std::string> url, uint64_t mib, int runs) {
  const fs::path dir = fs::path("/dev/shm") / ("pxk-download-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path out = dir / "out.bin", sum = dir / "sum.txt";
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string curl = "/usr/bin/curl";

  std::optional<pxk::fakes::ReleaseHost> host;
  if (!url) {
    const fs::path source = dir / "source.bin";
    generate(source, mib);
    host.emplace();
    host->add_file_from_disk("/big.bin", source);
    url = host->url("/big.bin");
  }
  std::string want;
  run({curl, "-s", "--noproxy", "*", "-o", out.string(), *url});
  openssl_digest(out, sum, want);
  const double size_mib = static_cast<double>(fs::file_size(out)) / (1 << 20);

  std::vector<double> ours, hash_only, curl_then_hash, ours_by_hash, ours_by_curl;
  long peak_ours = 0, peak_curl = 0;
  for (int r = -1; r < runs; ++r) {  // run -1 warms up and is not counted
    fs::remove(out);
    const Measured a = run({self, "fetch", *url, want, out.string()});
    std::string got;
    const Measured b = openssl_digest(out, sum, got);
    if (got != want) throw std::runtime_error("the downloaded file has another digest");

    fs::remove(out);
    Measured c = run({curl, "-s", "--noproxy", "*", "-o", out.string(), *url});
    const Measured c_hash = openssl_digest(out, sum, got);
    c.seconds += c_hash.seconds;
    if (got != want) throw std::runtime_error("curl's file has another digest");
    if (r < 0) continue;
    ours.push_back(a.seconds);
    hash_only.push_back(b.seconds);
    curl_then_hash.push_back(c.seconds);
    ours_by_hash.push_back(a.seconds / b.seconds);
    ours_by_curl.push_back(a.seconds / c.seconds);
    peak_ours = std::max(peak_ours, a.peak_kib);
    peak_curl = std::max(peak_curl, c.peak_kib);
  }
  host.reset();
  fs::remove_all(dir);

  std::printf("file: %.0f MiB from %s, %d runs after a warm-up (medians)\n", size_mib,
              url->c_str(), runs);
  std::printf("A  download_file (verified)          %7.3f s  %8.1f MiB/s  peak %6ld KiB\n",
              median(ours), size_mib / median(ours), peak_ours);
  std::printf("B  openssl dgst -sha256 FILE         %7.3f s  %8.1f MiB/s\n", median(hash_only),
              size_mib / median(hash_only));
  std::printf("C  curl -o FILE && openssl dgst      %7.3f s  %8.1f MiB/s  peak %6ld KiB (curl)\n",
              median(curl_then_hash), size_mib / median(curl_then_hash), peak_curl);
  std::printf("A / B (run by run)                   %7.2fx  (target <= 1.10x)\n",
              median(ours_by_hash));
  std::printf("A / C (run by run)                   %7.2fx  (target <= 0.50x)\n",
              median(ours_by_curl));
  return 0;
}

int usage() {
  std::cerr << "usage: download_bench [--url URL] [--size MiB] [--runs N]\n"
               "       download_bench fetch URL SHA256 DEST\n"
               "       download_bench serve FILE\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (!args.empty() && args[0] == "fetch") {
      return args.size() == 4 ? fetch(args[1], args[2], args[3]) : usage();
    }
    if (!args.empty() && args[0] == "serve") return args.size() == 2 ? serve(args[1]) : usage();
    std::optional<std::string> url;
    uint64_t mib = 1024;
    int runs = 5;
    for (size_t i = 0; i < args.size(); ++i) {
      if (i + 1 >= args.size()) return usage();
      if (args[i] == "--url") {
        url = args[++i];
      } else if (args[i] == "--size") {
        mib = std::strtoull(args[++i].c_str(), nullptr, 10);
      } else if (args[i] == "--runs") {
        runs = std::atoi(args[++i].c_str());
      } else {
        return usage();
      }
    }
    if (mib == 0 || runs <= 0) return usage();
    return side_by_side(url, mib, runs);
  } catch (const std::exception& e) {
    std::cerr << "download_bench: " << e.what() << "\n";
    return 1;
  }
}
