#pragma once
// Test helpers for recorded servers: a data home in a temporary folder, and real listening
// processes started from a copy of the `process_listen` fake, placed wherever a test needs its
// program to be (inside the data home's framework folders, or anywhere else). Every started
// process is killed at the end of the scope.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/process/process.hpp"
#include "core/state.hpp"
#include "fakes/fake_program.hpp"
#include "support/config.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/system.hpp"

namespace pxk::testing {

// A fresh data home for one test, in a temporary folder, and the configuration naming it.
class TestHome {
 public:
  TestHome() : config_(test_config(dir_.path() / "home")) {
    std::filesystem::create_directories(home());
  }
  std::filesystem::path home() const { return dir_.path() / "home"; }
  std::filesystem::path scratch() const { return dir_.path(); }
  std::filesystem::path state_file() const { return home() / "state.json"; }
  const Config& config() const { return config_; }
  // A context over the configuration with `clock` (the real one by default).
  Context context(Clock& clock = system_clock()) const { return test_context(config_, clock); }

 private:
  TempDir dir_;
  Config config_;
};

// True while the process exists and is not a zombie.
inline bool process_alive(uint32_t pid) {
  return process::identity(pid).has_value();
}

struct Listener {
  uint32_t pid = 0;
  uint16_t port = 0;
  std::filesystem::path program;
};

// Starts listening programs and ends them when it goes.
class Listeners {
 public:
  Listeners() = default;
  Listeners(const Listeners&) = delete;
  Listeners& operator=(const Listeners&) = delete;
  ~Listeners() {
    for (uint32_t pid : pids_) kill_process(pid);
  }

  // Copies the listener fake to `program` (creating its folders) and starts it detached with
  // `extra` arguments; returns once it listens.
  Listener start(const std::filesystem::path& program, const std::vector<std::string>& extra = {}) {
    namespace fs = std::filesystem;
    fs::create_directories(program.parent_path());
    if (!fs::exists(program)) {
      fs::copy_file(fakes::program_file("process_listen"), program);
    }
    const fs::path port_file =
        program.parent_path() / ("port-" + std::to_string(counter_++) + ".txt");
    std::vector<std::string> args{port_file.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    Listener l;
    l.program = program;
    l.pid = process::spawn_detached(program, args, program.parent_path(), {fakes::kNotStartedByPxk},
                                    port_file.string() + ".log");
    pids_.push_back(l.pid);
    for (int i = 0; i < 1000 && !fs::exists(port_file); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    l.port = static_cast<uint16_t>(std::stoul(slurp(port_file)));
    return l;
  }

 private:
  std::vector<uint32_t> pids_;
  int counter_ = 0;
};

// A deployment of this program's own kind: started by us, with a pid and a log file.
inline Deployment own_deployment(std::string framework, uint32_t pid, uint16_t port,
                                 uint64_t started_at = state::unix_now()) {
  Deployment d;
  d.framework = std::move(framework);
  d.model = "qwen";
  d.served_model = "qwen-served";
  d.port = port;
  d.pid = pid;
  d.base_url = "http://127.0.0.1:" + std::to_string(port) + "/v1";
  d.started_at = started_at;
  d.log_file = "/logs/" + d.framework + ".log";
  return d;
}

}  // namespace pxk::testing
