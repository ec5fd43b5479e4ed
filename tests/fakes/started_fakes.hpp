#pragma once
// The fakes that pxk starts itself in place of real programs (fake_llama_server, fake_quillox),
// for the length of a scope (tests/fakes/README.md, "Fakes that pxk starts"): they find their
// folder through the environment this object sets, start with the script a test put there, leave
// a start record each, and answer the control API on the port pxk gave them.
//
//   StartedFakes fakes(dir);
//   fakes.script("fake_quillox", {{"start", {{"exit", 1}}}});   // for every later start
//   ... deploy ...
//   fakes.starts("fake_quillox").back()["args"];
//   fakes.at(result.deployment.port).requests();

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/fake_program.hpp"
#include "support/scoped_env.hpp"

namespace pxk::fakes {

class StartedFakes {
 public:
  // Points every fake started from now on at `dir` (created) and at this process as its parent.
  explicit StartedFakes(std::filesystem::path dir);
  // Ends every process started meanwhile with the folder in its environment.
  ~StartedFakes();
  StartedFakes(const StartedFakes&) = delete;
  StartedFakes& operator=(const StartedFakes&) = delete;

  // The script that every fake `name` started from now on begins with (replacing the last one).
  void script(const std::string& name, const nlohmann::json& script) const;
  // The start records of `name`, in order: pid, program, args, cwd and the fake's own keys.
  std::vector<nlohmann::json> starts(const std::string& name) const;
  // True when every process started meanwhile with the folder in its environment listens (has
  // written its port file) or has ended. A program that a test starts beside the fakes and that
  // writes no port file must be started with PXK_FAKE_DIR cleared (FakeProgram does so).
  bool settled() const;
  // The control API of the fake that listens on `port`.
  FakeControl at(uint16_t port) const { return FakeControl(port); }
  // The port that fake `name` with process id `pid` listens on, from its port file; none before
  // it listens (or when it never did).
  std::optional<uint16_t> port_of(const std::string& name, uint32_t pid) const;

 private:
  // The running processes that were started with this folder in their environment: every fake
  // started meanwhile, and any other program started without clearing PXK_FAKE_DIR.
  std::vector<uint32_t> carriers() const;

  std::filesystem::path dir_;
  testing::ScopedEnv dir_env_;
  testing::ScopedEnv parent_env_;
};

// The fake clock for code that starts fakes and waits for them: time moves only when the code
// sleeps, and a sleep first waits (in real time, bounded) until every started fake listens or has
// ended. A start takes real time, a readiness wait's limit does not; so a wait of a minute passes
// at once, and never before the server could have answered. `on_sleep` runs at every sleep.
class StartedClock final : public Clock {
 public:
  explicit StartedClock(const StartedFakes& fakes) : fakes_(fakes) {}
  TimePoint now() override { return inner_.now(); }
  bool sleep_for(Duration d, std::stop_token stop) override;
  // Moves the time on by `d` beside the sleeps.
  void advance(Duration d) { inner_.advance(d); }
  std::vector<Duration> sleeps() const { return inner_.sleeps(); }

  std::function<void(Duration)> on_sleep;

 private:
  const StartedFakes& fakes_;
  FakeClock inner_;
};

}  // namespace pxk::fakes
