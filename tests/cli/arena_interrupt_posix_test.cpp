// Ctrl-C typed on pxk's terminal while a step of `arena run` runs: pxk ends at once (it has no
// handler), and the step's whole process group ends with it, leaving no capture files; a server
// that an earlier step started and left running is not the step's to end, and runs on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/process/process.hpp"
#include "support/arena_fixture.hpp"
#include "support/files.hpp"
#include "support/terminal_pxk_posix.hpp"

namespace pxk::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::eventually;
using testing::slurp;

bool accepts_connections(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

bool alive(uint32_t pid) {
  return process::identity(pid).has_value();
}

class ArenaInterrupt : public testing::ArenaTest {
 protected:
  void TearDown() override {
    for (uint32_t pid : started_) {
      if (alive(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
  }
  // Shell that writes `what` to the file `name` of the test's folder in one piece.
  std::string note(const std::string& what, const std::string& name) const {
    const std::string file = (dir.path() / name).string();
    return "echo " + what + " > '" + file + ".tmp'; mv '" + file + ".tmp' '" + file + "'; ";
  }
  // The number a step wrote to `name`, once it is there.
  uint32_t number_in(const std::string& name) {
    EXPECT_TRUE(eventually([&] { return fs::exists(dir.path() / name); })) << name;
    const uint32_t n = static_cast<uint32_t>(std::stoul(slurp(dir.path() / name)));
    return n;
  }

  std::vector<uint32_t> started_;
};

TEST_F(ArenaInterrupt, CtrlCEndsTheRunningStepButNotWhatAFinishedStepStarted) {
  const std::string server = (fs::path(PXK_FAKES_BIN_DIR) / "process_listen").string();
  const std::string port_file = (dir.path() / "port").string();
  const json steps = json::array(
      {{{"id", "s1"},
        {"title", "起服务"},
        {"run",
         "'" + server + "' '" + port_file + "' >/dev/null 2>&1 & " + note("$!", "server.pid")},
        {"expect", ""}},
       {{"id", "s2"},
        {"title", "久等"},
        {"run", "sleep 120 & " + note("$!", "s2-bg.pid") + note("$$", "s2.pid") + "wait"},
        {"expect", ""}}});
  arena.add_turns({{{"action", "start"},
                    {"kind", "plan"},
                    {"context_id", "ctx-i"},
                    {"data", {{"steps", steps}}}}});

  testing::TerminalPxk pxk({"arena", "run", "部署"},
                           {{"PXK_HOME", (dir.path() / "home").string()},
                            {"PEXARA_ARENA_AGENT_URL", arena.agent_url()},
                            {"PEXARA_ARENA_CONFIG_DIR", (dir.path() / "cfg").string()},
                            {"PEXARA_ARENA_TOKEN", arena.token()}},
                           dir.path());
  pxk.type("y\ny\ny\n");  // the plan, step s1, step s2
  const uint32_t listener = number_in("server.pid");
  started_.push_back(listener);
  const uint32_t background = number_in("s2-bg.pid");
  started_.push_back(background);
  const uint32_t shell = number_in("s2.pid");
  started_.push_back(shell);
  ASSERT_TRUE(pxk.wait_for_output("✅ 完成（")) << pxk.output();
  ASSERT_TRUE(eventually([&] { return fs::exists(port_file); }));
  const auto port = static_cast<uint16_t>(std::stoul(slurp(port_file)));
  ASSERT_TRUE(alive(shell) && alive(background));

  pxk.interrupt();
  const std::optional<int> status = pxk.wait_status();
  ASSERT_TRUE(status) << "pxk still runs after Ctrl-C";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << *status;
  EXPECT_EQ(pxk.output().find("Error: "), std::string::npos) << pxk.output();

  EXPECT_TRUE(eventually([&] { return !alive(shell) && !alive(background); }));
  const fs::path step_logs = dir.path() / "home" / "step-logs";
  EXPECT_TRUE(eventually([&] { return fs::is_empty(step_logs); }));
  EXPECT_TRUE(alive(listener));
  EXPECT_TRUE(accepts_connections(port));
}

}  // namespace
}  // namespace pxk::cli
