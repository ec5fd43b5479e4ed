#pragma once
// A standalone fake program (tests/fakes/bin) run for the length of a scope, and its control API
// (tests/fakes/README.md): the C++ side of the one scripting convention of the fakes.
//
//   FakeProgram fake("fake_chat_model",
//                    {{"routes", {{"/v1/models", {{"always", {{"models", 3}}}}}}}});
//   ... point the code under test at fake.origin() ...
//   fake.script({{"routes", {{"/v1/chat/completions", {{"replies", {{{"status", 500}}}}}}}}});
//   EXPECT_EQ(fake.requests().at(0).path, "/v1/models");

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/os/executable.hpp"
#include "common/process/process.hpp"
#include "fakes/recorded_request.hpp"
#include "support/scoped_env.hpp"

namespace pxk::fakes {

// The built program `name` of tests/fakes/bin, with the system's program suffix.
inline std::filesystem::path program_file(const std::string& name) {
  return std::filesystem::path(PXK_FAKES_BIN_DIR) / (name + std::string(os::executable_suffix()));
}

// The environment entry for a program a test starts beside the fakes that pxk starts: it clears
// their folder (README, "Fakes that pxk starts"), so that it neither reads their scripts nor
// counts as one of them.
inline const std::pair<std::string, std::string> kNotStartedByPxk{"PXK_FAKE_DIR", ""};

// The control API of one running fake on 127.0.0.1 (tests/fakes/README.md): its script, its
// request log and its gates. Every call throws std::runtime_error when the fake refuses it or
// cannot be reached.
class FakeControl {
 public:
  explicit FakeControl(int port = 0) : port_(port) {}
  virtual ~FakeControl() = default;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>", without a trailing slash.
  std::string origin() const;
  // origin() + path; `path` starts with "/".
  std::string url(const std::string& path) const { return origin() + path; }

  // Merges changes into the running script: queued replies and queue items are appended, other
  // keys replaced (POST /__fake/script).
  void script(const nlohmann::json& changes) const;
  // Replaces the whole script; queues and gates start afresh (PUT /__fake/script).
  void replace_script(const nlohmann::json& script) const;
  // Every request received so far (control calls aside), in arrival order.
  std::vector<RecordedRequest> requests() const;
  // Opens gate `gate`: replies held at it go out now, and later ones pass at once.
  void release(const std::string& gate) const;

 protected:
  // One control call: POST (or `method`) /__fake/<name> with a JSON body; the answer's JSON.
  nlohmann::json control(const std::string& method, const std::string& name,
                         const nlohmann::json& body) const;

  int port_ = 0;
};

class FakeProgram : public FakeControl {
 public:
  // Starts program `name` of the fakes' folder with `script` on an ephemeral port of 127.0.0.1,
  // and returns once it listens. Throws std::runtime_error, with the program's own output, when
  // it does not come up.
  explicit FakeProgram(const std::string& name,
                       const nlohmann::json& script = nlohmann::json::object());
  // Ends the program (when stop() has not).
  ~FakeProgram() override;
  FakeProgram(const FakeProgram&) = delete;
  FakeProgram& operator=(const FakeProgram&) = delete;

  // Ends the program now; origin() then names a port where nothing listens.
  void stop();

 private:
  testing::TempDir dir_;
  uint32_t pid_ = 0;
  std::optional<process::Identity> identity_;  // who pid_ was at the start
};

}  // namespace pxk::fakes
