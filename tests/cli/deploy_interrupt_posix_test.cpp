// Ctrl-C typed on pxk's terminal while `pxk deploy` waits for its llama-server: pxk ends at once
// (it has no handler) and the server outlives it, as a started server does, but never unrecorded:
// `pxk status` lists it, `pxk stop` ends it, and the next deploy replaces it, leaving one server
// and one record.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/process/process.hpp"
#include "core/sha256.hpp"
#include "core/state.hpp"
#include "fakes/release_host.hpp"
#include "fakes/started_fakes.hpp"
#include "fakes/test_ca.hpp"
#include "fakes/zip_maker.hpp"
#include "support/arena_fixture.hpp"
#include "support/files.hpp"
#include "support/port_block.hpp"
#include "support/terminal_pxk_posix.hpp"

namespace pxk::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::eventually;
using testing::slurp;

constexpr const char* kPackagePath = "/rel/llama-b9-bin-vulkan.zip";
constexpr const char* kModelPath = "/org/tiny-GGUF/resolve/main/tiny.gguf";

// A process counts as alive while the system can still give its identity.
bool alive(uint32_t pid) {
  return process::identity(pid).has_value();
}

// Each `pxk` here is a separate process; the tests share state with it only through the temporary
// directory, the fake hosts and the environment. Servers outlive the command that started them, so
// cleaning up is the fixture's task.
class DeployInterrupt : public testing::ArenaTest {
 protected:
  DeployInterrupt() : models_(&ca_) {
    // 1004 bytes: the four letters GGUF and 1000 fillers. The plan below takes its hash and size
    // from this same string, so the download matches.
    const std::string model = "GGUF" + std::string(1000, 'x');
    models_.add_file(kModelPath, model);
    // The fake server is packed under the name llama-server, which is how the deploy comes to
    // start it as if it were the real one.
    fakes::write_zip(
        dir.path() / "pkg.zip",
        {fakes::ZipEntry::folder("llama-b9/"),
         fakes::ZipEntry::from_disk("llama-b9/llama-server",
                                    fs::path(PXK_FAKES_BIN_DIR) / "fake_llama_server")});
    releases_.add_file_from_disk(kPackagePath, dir.path() / "pkg.zip");
    // Chosen before the plan is written, so that the plan, the status line and the final record
    // can all be compared with one known port.
    port_ = process::find_free_port(testing::own_port_block());
    // The package hash is computed from the finished zip, so the zip must be written first. The
    // quillox entry only fills its place: the tests deploy llamacpp-vulkan and nothing is served
    // at /q.zip.
    const json plan = {{"plan_version", 1},
                       {"source", "test"},
                       {"frameworks",
                        {{{"id", "llamacpp-vulkan"},
                          {"name", "llama.cpp"},
                          {"description", ""},
                          {"status", "supported"}}}},
                       {"quillox",
                        {{"version", "1"},
                         {"windows_x64", {{"url", releases_.url("/q.zip")}, {"sha256", "ab"}}},
                         {"default_port", port_}}},
                       {"llamacpp",
                        {{"version", "b9"},
                         {"default_port", port_},
                         {"windows_x64",
                          {{"vulkan",
                            {{"url", releases_.url(kPackagePath)},
                             {"sha256", Sha256::hex_of(slurp(dir.path() / "pkg.zip"))},
                             {"size", 1}}}}}}},
                       {"models",
                        {{{"id", "tiny"},
                          {"name", "Tiny"},
                          {"note", ""},
                          {"min_memory_gb", 0},
                          {"gguf",
                           {{"source", "huggingface"},
                            {"repo", "org/tiny-GGUF"},
                            {"file", "tiny.gguf"},
                            {"sha256", Sha256::hex_of(model)},
                            {"size", model.size()}}}}}}};
    // The temporary stream closes at the end of this statement, so the plan is completely on disk
    // before a `pxk` reads it.
    std::ofstream(dir.path() / "plan.json") << plan.dump();
  }
  // Runs after a failed assertion too, so a server left by an interrupted deploy does not stay
  // behind.
  void TearDown() override { pxk({"stop", "--framework", "llamacpp-vulkan"}); }

  // The same home for each call is what lets a later status, stop or deploy find the record of an
  // earlier one. The login comes from the token variable, not from a credentials file.
  std::vector<testing::EnvVar> env() const {
    return {{"PXK_HOME", (dir.path() / "home").string()},
            {"PXK_HF_HOST", "127.0.0.1:" + std::to_string(models_.port())},
            {"PXK_CA_BUNDLE", ca_.ca_file().string()},
            {"PEXARA_ARENA_AGENT_URL", arena.agent_url()},
            {"PEXARA_ARENA_CONFIG_DIR", (dir.path() / "cfg").string()},
            {"PEXARA_ARENA_TOKEN", arena.token()}};
  }
  testing::Outcome pxk(std::vector<std::string> args) const {
    return testing::run_pxk(args, env(), dir.path());
  }
  std::vector<std::string> deploy_args() const {
    return {"--plan",
            (dir.path() / "plan.json").string(),
            "deploy",
            "--framework",
            "llamacpp-vulkan",
            "--model",
            "tiny"};
  }
  // Read from disk on each call, since the records are written by other processes.
  std::vector<Deployment> records() const {
    return State::load(testing::test_config(dir.path() / "home")).deployments;
  }

  // Starts a deploy on a terminal and types Ctrl-C once its server runs (and so is recorded),
  // while the server still loads. Returns the server's process id.
  uint32_t interrupted_deploy() {
    // A million polls keep the server loading, so the deploy is still waiting when Ctrl-C arrives.
    fakes_.script("fake_llama_server", {{"loading_polls", 1'000'000}});
    // The list of starts grows over the whole test. Without this count the second call would take
    // the first server's entry for its own.
    const size_t before = fakes_.starts("fake_llama_server").size();
    testing::TerminalPxk deploy(deploy_args(), env(), dir.path());
    EXPECT_TRUE(deploy.wait_for_output("▶ 启动 llama-server（端口 ")) << deploy.output();
    // The record must carry the pid of the newest start before the interrupt is sent. The
    // emptiness test comes before `back()`, which must not be called on an empty list.
    EXPECT_TRUE(eventually([&] {
      return fakes_.starts("fake_llama_server").size() > before && !records().empty() &&
             records().back().pid == fakes_.starts("fake_llama_server").back()["pid"];
    })) << deploy.output();
    const uint32_t pid = fakes_.starts("fake_llama_server").back()["pid"].get<uint32_t>();
    deploy.interrupt();
    const std::optional<int> status = deploy.wait_status();
    // Looks for death by the signal itself; an ordinary exit with some code would not pass.
    EXPECT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << deploy.output();
    // The server must not have received the terminal's interrupt along with `pxk`.
    EXPECT_TRUE(alive(pid));
    return pid;
  }

  fakes::TestCa ca_;
  fakes::ReleaseHost releases_;
  fakes::ReleaseHost models_;
  fakes::StartedFakes fakes_{dir.path() / "fakes"};
  uint16_t port_ = 0;
};

TEST_F(DeployInterrupt, CtrlCLeavesTheStartedServerRecordedForStatusStopAndTheNextDeploy) {
  const uint32_t first = interrupted_deploy();
  const std::string port = std::to_string(port_);
  const std::string log = (dir.path() / "home" / "logs" / "llamacpp-vulkan.log").string();
  const testing::Outcome status = pxk({"status"});
  // The server is up but still loading, so the line says it does not respond (未响应) while giving
  // its address, model, pid and log.
  EXPECT_EQ(status.out, "llamacpp-vulkan  http://127.0.0.1:" + port + "/v1 未响应 模型 tiny PID " +
                            std::to_string(first) + " " + log + "\n");
  const testing::Outcome stop = pxk({"stop", "--framework", "llamacpp-vulkan"});
  EXPECT_EQ(stop.out, "已停止 llamacpp-vulkan\n");
  // Polled, because the process may need a moment to disappear after the command has returned.
  EXPECT_TRUE(eventually([&] { return !alive(first); }));
  EXPECT_TRUE(records().empty());

  // Interrupted once more, the next deploy ends that server as the previous one and takes its
  // port: one server, one record.
  const uint32_t second = interrupted_deploy();
  // Applies to the server started next: it loads after one poll, so this deploy can run to its
  // end.
  fakes_.script("fake_llama_server", {{"loading_polls", 1}});
  const testing::Outcome next = pxk(deploy_args());
  EXPECT_EQ(next.code, 0) << next.err;
  EXPECT_TRUE(eventually([&] { return !alive(second); }));
  const uint32_t third = fakes_.starts("fake_llama_server").back()["pid"].get<uint32_t>();
  EXPECT_TRUE(alive(third));
  const std::vector<Deployment> left = records();
  // Fatal on purpose: the lines below index the first record.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].pid, third);
  // The new server is on the plan's port, not a neighbouring one, so the old server had to give it
  // up first.
  EXPECT_EQ(left[0].port, port_);
}

}  // namespace
}  // namespace pxk::cli
