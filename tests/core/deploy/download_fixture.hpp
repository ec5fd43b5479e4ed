/*
 * Lets a download test change one condition and see the outcome as plain values. A test adjusts
 * the host, clock, limits or stop token, then calls run(), which downloads with the current state
 * and turns an Error into its text. Events gather in events_ through sink_ over all runs of a
 * test, and logs() and progress() sort them out afterwards.
 */
#pragma once
// The fixture of the download tests: a loopback release host serving one file, a temporary
// folder of the test's own for the destination and the data home, a fake clock, and the events
// the download reports.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/process/process.hpp"
#include "core/deploy/download.hpp"
#include "core/sha256.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/release_host.hpp"
#include "support/config.hpp"

namespace pxk::deploy::download {

namespace fs = std::filesystem;

// The fixed seed gives the same bytes in every run, so a failure can be repeated. The cast keeps
// the low byte of each number.
inline std::string file_bytes(size_t n) {
  std::mt19937 gen(7);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

inline void write_all(const fs::path& p, std::string_view bytes) {
  // Binary mode keeps Windows from changing newline bytes. The folder must exist already, as the
  // stream does not create it.
  std::ofstream(p, std::ios::binary) << bytes;
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time apart. A folder left
    // under the same name is removed first; none is created here.
    dir_ = fs::temp_directory_path() /
           ("pxk-download-" + std::to_string(process::current_pid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    host_.add_file("/model.gguf", content_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dest() const { return dir_ / "models" / "model.gguf"; }
  fs::path part() const { return dir_ / "models" / "model.gguf.part"; }
  std::string url() const { return host_.url("/model.gguf"); }

  Context home_context() const {
    // Built anew for each run, so a clock or stop token replaced by the test takes effect at the
    // next run().
    return Context(std::make_shared<const Config>(testing::test_config(dir_ / "home")),
                   *clock_in_use_, stop_);
  }

  // Runs the download; returns the error text ("" on success).
  std::string run(std::string digest = "", const fs::path& to = {}) {
    // No digest means the right one. A test of a mismatch has to pass its own.
    if (digest.empty()) digest = want_;
    try {
      const auto got = download_file(home_context(), url(), digest, to.empty() ? dest() : to,
                                     "模型", sink_, limits_);
      EXPECT_EQ(got, to.empty() ? dest() : to);
      return "";
    } catch (const Error& e) {
      return e.joined();
    }
  }

  std::vector<std::string> logs() const {
    std::vector<std::string> out;
    for (const auto& e : events_) {
      if (e.type == Event::Type::log) out.push_back(e.text);
    }
    return out;
  }
  std::vector<Progress> progress() const {
    std::vector<Progress> out;
    for (const auto& e : events_) {
      // A download reports logs and progress; steps are not its to announce, so any step fails the
      // test.
      EXPECT_NE(e.type, Event::Type::step);
      if (e.type == Event::Type::progress) out.push_back(e.progress);
    }
    return out;
  }

  const std::string content_ = file_bytes(300'000);
  // Computed from content_, which must therefore stay declared above it.
  const std::string want_ = Sha256::hex_of(content_);
  fs::path dir_;
  fakes::ReleaseHost host_;
  fakes::FakeClock clock_;
  // A pointer, so that a test can put another clock in place of the fake one.
  Clock* clock_in_use_ = &clock_;
  std::stop_token stop_;
  Limits limits_;
  std::vector<Event> events_;
  ProgressSink sink_ = [this](Event e) { events_.push_back(std::move(e)); };
};

}  // namespace pxk::deploy::download
