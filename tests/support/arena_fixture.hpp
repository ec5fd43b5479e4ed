#pragma once
// A Pexara Arena test: a fresh fake Pexara Arena, a data home and an `arena.json` of the test's
// own, the agent address pointed at the fake, and a fake clock for every wait of the client.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "core/arena/client.hpp"
#include "fakes/fake_arena.hpp"
#include "fakes/fake_clock.hpp"
#include "support/config.hpp"
#include "support/files.hpp"

namespace pxk::testing {

class ArenaTest : public ::testing::Test {
 protected:
  explicit ArenaTest(const nlohmann::json& script = nlohmann::json::object())
      : arena(script), config(test_config(dir.path() / "home")) {
    config.agent_url = arena.agent_url();
  }

  // A client over the configuration as it is now, on the fake clock.
  arena::ArenaClient client() { return arena::ArenaClient(test_context(config, clock)); }

  // arena.json as bytes ("" when there is none), and a way to put one in place.
  std::string creds_file() const { return slurp(config.creds_path); }
  void write_creds(const std::string& bytes) const {
    std::filesystem::create_directories(config.creds_path.parent_path());
    std::ofstream(config.creds_path, std::ios::binary) << bytes;
  }
  // The compact record for the fake's agent URL with these members after agent_url.
  std::string creds_for(const std::string& members) const {
    std::string text = R"({"agent_url":")" + arena.agent_url() + "\"";
    if (!members.empty()) text += "," + members;
    return text + "}";
  }

  TempDir dir;
  fakes::FakeArena arena;
  Config config;
  fakes::FakeClock clock;
};

}  // namespace pxk::testing
