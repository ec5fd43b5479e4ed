// The fake llama-server is what the llama.cpp deploy tests start; these checks pin the behaviours
// they rely on (and that the real program shows), and its part of the fakes' convention.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "common/process/process.hpp"
#include "fakes/fake_program.hpp"
#include "fakes/started_fakes.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"

namespace pxk::fakes {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using pxk::testing::eventually;
using pxk::testing::slurp;

// The fake logs as llama-server does, through the C runtime's standard error: in text mode on
// Windows, where each line ends with CR LF.
#ifdef _WIN32
const std::string kEol = "\r\n";
#else
const std::string kEol = "\n";
#endif

class FakeLlamaServer : public ::testing::Test {
 protected:
  FakeLlamaServer() { std::ofstream(dir_.path() / "m.gguf") << "GGUF"; }

  // Starts it as pxk does, and waits until it listens or has ended.
  uint32_t start(const std::vector<std::string>& args) {
    const uint32_t pid = process::spawn_detached(fakes::program_file("fake_llama_server"), args,
                                                 dir_.path(), {}, log());
    EXPECT_TRUE(eventually([&] { return fakes_.settled() && !fakes_.starts(kName).empty(); }));
    return pid;
  }
  // Starts it on a port the system picks (no other program can have it meanwhile): its pid and
  // the port it listens on.
  std::pair<uint32_t, uint16_t> start_listening() {
    const uint32_t pid = start(args(0));
    const std::optional<uint16_t> port = fakes_.port_of(kName, pid);
    if (!port) ADD_FAILURE() << "no port file: " << slurp(log());
    return {pid, port.value_or(0)};
  }
  fs::path log() const { return dir_.path() / "logs" / "server.log"; }
  std::vector<std::string> args(uint16_t port) const {
    return {"-m",      (dir_.path() / "m.gguf").string(),
            "--host",  "127.0.0.1",
            "--port",  std::to_string(port),
            "--alias", "tiny",
            "--jinja", "-ngl",
            "999"};
  }

  static constexpr const char* kName = "fake_llama_server";
  testing::TempDir dir_;
  StartedFakes fakes_{dir_.path() / "fakes"};
};

TEST_F(FakeLlamaServer, LoadsThenServesHealthChatAndModelsAndRecordsItsStart) {
  const auto [pid, port] = start_listening();
  ASSERT_NE(port, 0);
  const json started = fakes_.starts(kName).at(0);
  EXPECT_EQ(started["pid"], pid);
  EXPECT_EQ(started["args"], json(args(0)));
  EXPECT_EQ(started["cwd"], dir_.path().string());

  httplib::Client cli("127.0.0.1", port);
  auto first = cli.Get("/health");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 503);
  EXPECT_EQ(first->body,
            R"({"error":{"code":503,"message":"Loading model","type":"unavailable_error"}})");
  auto health = cli.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, R"({"status":"ok"})");

  auto models = cli.Get("/v1/models");
  ASSERT_TRUE(models);
  EXPECT_EQ(json::parse(models->body)["data"][0]["id"], "tiny");
  auto chat = cli.Post("/v1/chat/completions", R"({"messages":[]})", "application/json");
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->status, 200);
  const auto reply = json::parse(chat->body);
  EXPECT_EQ(reply["usage"]["completion_tokens"], 12);
  EXPECT_EQ(reply["timings"]["predicted_per_second"], 42.5);
  EXPECT_NE(slurp(log()).find(
                "main: server is listening on http://127.0.0.1:" + std::to_string(port) + kEol),
            std::string::npos);
  EXPECT_EQ(request_lines(fakes_.at(port).requests()),
            (std::vector<std::string>{"GET /health", "GET /health", "GET /v1/models",
                                      "POST /v1/chat/completions"}));
}

TEST_F(FakeLlamaServer, ScriptedRepliesComeFirstAndALoadedServerAnswersAtOnce) {
  fakes_.script(
      kName,
      {{"loading_polls", 0},
       {"routes",
        {{"/v1/chat/completions", {{"replies", {{{"status", 500}, {"body", {{"e", 1}}}}}}}}}}});
  const auto [pid, port] = start_listening();
  ASSERT_NE(port, 0);
  httplib::Client cli("127.0.0.1", port);
  auto chat = cli.Post("/v1/chat/completions", "{}", "application/json");
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->status, 500);
  EXPECT_EQ(chat->body, R"({"e":1})");
  chat = cli.Post("/v1/chat/completions", "{}", "application/json");
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->status, 200);
}

TEST_F(FakeLlamaServer, ExitsAtOnceWhenToldWithoutItsModelOrOnATakenPort) {
  const auto last_lines = [&](const std::vector<std::string>& a) {
    const uint32_t pid = start(a);
    EXPECT_TRUE(eventually([&] { return !process::identity(pid); }));
    const std::string text = slurp(log());
    return text.substr(text.rfind('\n', text.size() - 2) + 1);
  };
  fakes_.script(kName, {{"start", {{"exit", 1}}}});
  EXPECT_EQ(last_lines(args(1)), "main: exiting due to model loading error" + kEol);

  fakes_.script(kName, json::object());
  std::vector<std::string> missing = args(1);
  missing[1] = (dir_.path() / "missing.gguf").string();
  EXPECT_EQ(last_lines(missing),
            "srv    load_model: failed to load model, '" + missing[1] + "'" + kEol);

  // A port another program listens on is not shared.
  httplib::Server other;
  const int taken = other.bind_to_any_port("127.0.0.1");
  EXPECT_EQ(last_lines(args(static_cast<uint16_t>(taken))),
            "start: couldn't bind HTTP server socket, hostname: 127.0.0.1, port: " +
                std::to_string(taken) + kEol);
}

}  // namespace
}  // namespace pxk::fakes
