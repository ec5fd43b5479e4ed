// The fake llama-server is what the llama.cpp deploy tests start; these checks pin the behaviours
// they rely on (and that the real program shows).
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "common/process/process.hpp"
#include "support/files.hpp"
#include "support/port_block.hpp"

namespace pxk::fakes {
namespace {

namespace fs = std::filesystem;
using pxk::testing::slurp;

// Gives each test its own directory with a small model file, and remembers the pid of the last
// server started so that TearDown can end it.
class FakeLlamaServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid separates test processes running side by side, the random number the tests within
    // one process.
    dir_ = fs::temp_directory_path() / ("pxk-fake-llama-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "m.gguf") << "GGUF";
  }
  void TearDown() override {
    // The server goes first, since it runs in dir_ and logs there. The mode is cleared because the
    // environment outlives the test, and the error_code keeps a failed removal from throwing.
    if (pid_) ::kill(static_cast<pid_t>(pid_), SIGKILL);
    ::unsetenv("FAKE_LLAMA_MODE");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  uint32_t start(std::vector<std::string> args) {
    // Only the newest pid is kept, so a test that starts a second server must first see the former
    // one end.
    pid_ = process::spawn_detached(fs::path(PXK_FAKES_BIN_DIR) / "fake_llama_server", args, dir_,
                                   {}, dir_ / "logs" / "server.log");
    return pid_;
  }
  // Waits (bounded) until `path` exists.
  static bool appears(const fs::path& path) {
    // At most 500 waits of 10 ms, about 5 s. The check after the loop still counts a file that
    // turned up during the last wait.
    for (int i = 0; i < 500 && !fs::exists(path); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fs::exists(path);
  }

  fs::path dir_;
  // 0 means nothing was started. TearDown must test for it, as kill() with pid 0 signals the
  // caller's whole process group.
  uint32_t pid_ = 0;
};

TEST_F(FakeLlamaServer, LoadsThenServesHealthChatAndModelsAndRecordsItsArguments) {
  const uint16_t port = process::find_free_port(pxk::testing::own_port_block());
  ASSERT_NE(port, 0);
  const std::vector<std::string> args = {"-m",      (dir_ / "m.gguf").string(),
                                         "--host",  "127.0.0.1",
                                         "--port",  std::to_string(port),
                                         "--alias", "tiny",
                                         "--jinja", "-ngl",
                                         "999"};
  start(args);
  ASSERT_TRUE(appears(dir_ / "logs" / "server.log.argv.json"));
  const auto argv = nlohmann::json::parse(slurp(dir_ / "logs" / "server.log.argv.json"));
  EXPECT_EQ(argv["args"], nlohmann::json(args));
  EXPECT_EQ(argv["cwd"], dir_.string());

  httplib::Client cli("127.0.0.1", port);
  auto first = cli.Get("/health");
  // Retries only while there is no HTTP response at all. A 503 is a response and ends the loop,
  // which matters because the fake reports loading to one health request only: another poll here
  // would use it up.
  for (int i = 0; i < 500 && !first; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    first = cli.Get("/health");
  }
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
  // The model's id is the value passed with --alias, not the file name.
  EXPECT_EQ(nlohmann::json::parse(models->body)["data"][0]["id"], "tiny");
  auto chat = cli.Post("/v1/chat/completions", R"({"messages":[]})", "application/json");
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->status, 200);
  const auto reply = nlohmann::json::parse(chat->body);
  EXPECT_EQ(reply["usage"]["completion_tokens"], 12);
  EXPECT_EQ(reply["timings"]["predicted_per_second"], 42.5);
  EXPECT_EQ(slurp(dir_ / "logs" / "server.log").find("server is listening") != std::string::npos,
            true);
}

// The model file exists for the first start, so that exit can only come from the mode; the second
// start has no mode and no model file.
TEST_F(FakeLlamaServer, ExitsAtOnceWhenToldOrWithoutItsModel) {
  ::setenv("FAKE_LLAMA_MODE", "exit", 1);
  start({"-m", (dir_ / "m.gguf").string(), "--port", "1"});
  ASSERT_TRUE(appears(dir_ / "logs" / "server.log.argv.json"));
  // process::identity gives nothing once the process is gone; the wait is bounded to about 5 s.
  for (int i = 0; i < 500 && process::identity(pid_); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(process::identity(pid_));
  EXPECT_NE(slurp(dir_ / "logs" / "server.log").find("exiting due to model loading error"),
            std::string::npos);

  ::unsetenv("FAKE_LLAMA_MODE");
  // The first start left this file behind. If it stayed, appears() would return at once without
  // waiting for the second server.
  fs::remove(dir_ / "logs" / "server.log.argv.json");
  start({"-m", (dir_ / "missing.gguf").string(), "--port", "1"});
  ASSERT_TRUE(appears(dir_ / "logs" / "server.log.argv.json"));
  for (int i = 0; i < 500 && process::identity(pid_); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(process::identity(pid_));
  EXPECT_NE(slurp(dir_ / "logs" / "server.log").find("failed to load model '"), std::string::npos);
}

}  // namespace
}  // namespace pxk::fakes
