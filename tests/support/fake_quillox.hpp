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
#include "support/port_block.hpp"

namespace pxk::testing {

inline std::filesystem::path fake_quillox_program() {
  return std::filesystem::path(PXK_FAKES_BIN_DIR) / "fake_quillox";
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

// A fake Quillox server started on `folder` (created, with a config.json naming a free port),
// scripted through its control API and ended with the object.
class RunningQuillox : public fakes::FakeControl {
 public:
  explicit RunningQuillox(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    // The second half of this process's own block (deploy tests start theirs at its first port).
    port_ = process::find_free_port(static_cast<uint16_t>(own_port_block() + kPortBlockSize / 2));
    std::ofstream(folder / "config.json") << nlohmann::json{{"port", port_}}.dump();
    pid_ = process::spawn_detached(fake_quillox_program(), {folder.string()}, folder, {},
                                   folder / "server.log");
    if (!answers(url("/live"))) throw std::runtime_error("fake Quillox server did not start");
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
  uint32_t pid_ = 0;
};

}  // namespace pxk::testing
