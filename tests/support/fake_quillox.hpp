#pragma once
// Test support around the fake Quillox server program (tests/fakes/bin/fake_quillox.cpp): its
// path, and a server started directly on a folder of its own.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/process/process.hpp"
#include "core/net/clients.hpp"
#include "fakes/fake_program.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"

namespace pxk::testing {

inline std::filesystem::path fake_quillox_program() {
  return fakes::program_file("fake_quillox");
}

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

// A fake Quillox server started on `folder` (created, with a config.json of port 0: it listens on
// a port the system picks, so no other program can take it first), scripted through its control
// API and ended with the object (or with this process).
class RunningQuillox : public fakes::FakeControl {
 public:
  explicit RunningQuillox(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "config.json") << nlohmann::json{{"port", 0}}.dump();
    // A fakes' folder of its own, where it writes its port file, whatever folder the test set.
    pid_ = process::spawn_detached(fake_quillox_program(), {folder.string()}, folder,
                                   {{"PXK_FAKE_DIR", fakes_.path().string()},
                                    {"PXK_FAKE_PARENT", std::to_string(process::current_pid())}},
                                   folder / "server.log");
    const std::filesystem::path port_file =
        fakes_.path() / ("fake_quillox-" + std::to_string(pid_) + ".port");
    eventually([&] { return std::filesystem::exists(port_file) || !process::identity(pid_); });
    std::ifstream(port_file) >> port_;
    if (port_ <= 0 || !answers(url("/live"))) {
      throw std::runtime_error("fake Quillox server did not start: " +
                               slurp(folder / "server.log"));
    }
  }
  ~RunningQuillox() override {
    try {
      process::kill_tree(pid_);
    } catch (const std::exception&) {
    }
  }
  RunningQuillox(const RunningQuillox&) = delete;
  RunningQuillox& operator=(const RunningQuillox&) = delete;

  uint32_t pid() const { return pid_; }

 private:
  TempDir fakes_;
  uint32_t pid_ = 0;
};

}  // namespace pxk::testing
