#pragma once
// Test support around the fake Quillox server program (tests/fakes/bin/fake_quillox.cpp): its
// script and record files, and a server started directly on a folder of its own.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/process/process.hpp"
#include "core/clock.hpp"
#include "core/net/clients.hpp"
#include "fakes/fake_clock.hpp"
#include "support/files.hpp"
#include "support/port_block.hpp"
#include "support/scoped_env.hpp"

namespace pxk::testing {

inline std::filesystem::path fake_quillox_program() {
  return std::filesystem::path(PXK_FAKES_BIN_DIR) / "fake_quillox";
}

// The script and record files of every fake Quillox server started while this lives (they read
// the environment that the test process hands down to them).
class QuilloxScript {
 public:
  explicit QuilloxScript(const std::filesystem::path& dir)
      : script_(dir / "quillox-script.json"),
        log_(dir / "quillox-record.jsonl"),
        script_env_("PXK_FAKE_QUILLOX_SCRIPT", script_.string()),
        log_env_("PXK_FAKE_QUILLOX_LOG", log_.string()) {
    set(nlohmann::json::object());
  }

  // Replaces the whole script; servers read it afresh for every request.
  void set(const nlohmann::json& script) {
    const auto tmp = script_.string() + ".tmp";
    std::ofstream(tmp, std::ios::binary | std::ios::trunc) << script.dump();
    std::filesystem::rename(tmp, script_);
  }

  // Every recorded line, in order.
  std::vector<nlohmann::json> records() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  std::vector<nlohmann::json> records_of(const std::string& kind) const {
    std::vector<nlohmann::json> out;
    for (auto& r : records())
      if (r["kind"] == kind) out.push_back(r);
    return out;
  }
  // The recorded requests other than the readiness polls (GET /live).
  std::vector<nlohmann::json> calls() const {
    std::vector<nlohmann::json> out;
    for (auto& r : records_of("request"))
      if (r["path"] != "/live") out.push_back(r);
    return out;
  }
  // True when every server started so far has listened or is gone: none is still starting.
  bool starts_settled() const {
    std::vector<int> listening;
    for (auto& r : records_of("listening")) listening.push_back(r["pid"].get<int>());
    for (auto& r : records_of("start")) {
      const int pid = r["pid"].get<int>();
      if (std::find(listening.begin(), listening.end(), pid) == listening.end() &&
          process::identity(static_cast<uint32_t>(pid))) {
        return false;
      }
    }
    return true;
  }
  // "METHOD path" of every call, in order.
  std::vector<std::string> call_lines() const {
    std::vector<std::string> out;
    for (auto& r : calls())
      out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    return out;
  }

 private:
  std::filesystem::path script_, log_;
  ScopedEnv script_env_, log_env_;
};

// The fake clock for deploys that start fake Quillox servers: time moves only when the code
// sleeps, and not before every started server has listened or ended. A server's start takes real
// time, a readiness wait's limit does not; so a wait of a minute passes at once, and never before
// the server could have answered.
class QuilloxClock final : public Clock {
 public:
  explicit QuilloxClock(const QuilloxScript& script) : script_(script) {}
  TimePoint now() override { return inner_.now(); }
  bool sleep_for(Duration d, std::stop_token stop) override {
    if (!eventually([this] { return script_.starts_settled(); })) {
      throw std::runtime_error("a fake Quillox server neither listened nor ended");
    }
    return inner_.sleep_for(d, stop);
  }
  std::vector<Duration> sleeps() const { return inner_.sleeps(); }

 private:
  const QuilloxScript& script_;
  fakes::FakeClock inner_;
};

// Waits (in real time, briefly) until GET url answers 2xx; false after `limit`.
inline bool answers(const std::string& url,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto client = net::local_client(std::chrono::seconds(1));
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    try {
      const auto r = client.get(url);
      if (r.status >= 200 && r.status <= 299) return true;
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A fake Quillox server started on `folder` (created, with a config.json naming a free port) and
// ended with the object.
class RunningQuillox {
 public:
  explicit RunningQuillox(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    // The second half of this process's own block (deploy tests start theirs at its first port).
    port_ = process::find_free_port(static_cast<uint16_t>(own_port_block() + kPortBlockSize / 2));
    std::ofstream(folder / "config.json") << nlohmann::json{{"port", port_}}.dump();
    pid_ = process::spawn_detached(fake_quillox_program(), {folder.string()}, folder, {},
                                   folder / "server.log");
    if (!answers("http://127.0.0.1:" + std::to_string(port_) + "/live"))
      throw std::runtime_error("fake Quillox server did not start");
  }
  ~RunningQuillox() {
    try {
      process::kill_tree(pid_);
    } catch (const std::exception&) {
    }
  }
  RunningQuillox(const RunningQuillox&) = delete;
  RunningQuillox& operator=(const RunningQuillox&) = delete;

  uint16_t port() const { return port_; }
  uint32_t pid() const { return pid_; }

 private:
  uint16_t port_ = 0;
  uint32_t pid_ = 0;
};

}  // namespace pxk::testing
