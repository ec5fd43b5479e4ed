// `pxk status` and `pxk stop` end to end on the built program, in a temporary data home, with real
// servers and a fake local service; and the client side of stopping the service, called directly.
#include <gtest/gtest.h>

#include "cli/shutdown_service.hpp"
#include "common/discovery.hpp"
#include "common/process/process.hpp"
#include "core/deploy/register.hpp"
#include "core/paths.hpp"
#include "fakes/chat_model.hpp"
#include "support/captured_output.hpp"
#include "support/run_pxk.hpp"
#include "support/servers.hpp"
#include "support/system.hpp"
#include "support/no_port_owner.hpp"

namespace pxk::cli {
namespace {

namespace fs = std::filesystem;
using testing::Listener;
using testing::Listeners;
using testing::own_deployment;
using testing::process_alive;
using testing::slurp;
using testing::TestHome;

using testing::Outcome;

// Runs pxk with `args` in the test's data home (given to it as PXK_HOME).
Outcome run_pxk(const TestHome& home, const std::vector<std::string>& args) {
  return testing::run_pxk(args, {{"PXK_HOME", home.home().string()}}, home.scratch());
}

// Loads the state file afresh on each call, so a check sees what the finished pxk run saved, in
// stored order, and not the State the test built.
std::vector<std::string> frameworks(const Config& config) {
  std::vector<std::string> out;
  for (const Deployment& d : State::load(config).deployments) out.push_back(d.framework);
  return out;
}

// Lays the program out inside the data home as llamacpp/b1/<backend>/llama-server. The place
// matters: a llama-server started here is ended by stop, while one of the same name started under
// the scratch folder counts as a stranger.
fs::path llama_program(const TestHome& home, const std::string& backend) {
  return home.home() / "llamacpp" / "b1" / backend / paths::exe_name("llama-server");
}

// Writes the record through which pxk finds the service. The fixed token comes back in the
// shutdown request as "Bearer tok-123". The temporary stream closes at the end of the statement,
// so the file is complete before pxk starts.
void write_discovery(const TestHome& home, const std::string& url, uint32_t pid) {
  std::ofstream(home.home() / "daemon.json")
      << discovery::to_pretty({url, "tok-123", pid, "0.3.0", "1"});
}

TEST(StatusCommand, NothingDeployed) {
  TestHome home;
  const Outcome text = run_pxk(home, {"status"});
  EXPECT_EQ(text.code, 0);
  EXPECT_EQ(text.out, "还没有部署。\n");
  EXPECT_EQ(text.err, "");
  const Outcome json = run_pxk(home, {"status", "--json"});
  EXPECT_EQ(json.code, 0);
  EXPECT_EQ(json.out, "[]\n");
  // Status only reads: a missing state file means an empty list and is not created, unlike stop,
  // which writes one even when nothing matches.
  EXPECT_FALSE(fs::exists(home.state_file()));
}

TEST(StatusCommand, OneLinePerDeploymentInStoredOrder) {
  TestHome home;
  fakes::ChatModel up;
  State s;
  // The numbers are pid 4321 and port 1. Replacing base_url on the next line shows that the status
  // check follows the recorded address and not the port, since port 1 would be refused.
  Deployment answering = own_deployment("quillox", 4321, 1);
  answering.base_url = up.base_url();
  s.deployments.push_back(answering);
  s.deployments.push_back(own_deployment("llamacpp-vulkan-long-id", 7, 1));  // refused
  State::save(home.config(), s);
  // Kept to show that status leaves the file as it is, byte for byte, even when a deployment does
  // not answer.
  const std::string before = slurp(home.state_file());

  const Outcome o = run_pxk(home, {"status"});
  EXPECT_EQ(o.code, 0);
  // The name is padded to 16 columns and followed by one space: "quillox" has 7 letters and so
  // gets 10 spaces. The 23-letter name is longer than the column, is not cut, and gets just the
  // one space.
  EXPECT_EQ(o.out,
            "quillox          " + up.base_url() +
                " 运行中 模型 qwen-served PID 4321 /logs/quillox.log\n"
                "llamacpp-vulkan-long-id http://127.0.0.1:1/v1 未响应 模型 qwen-served PID 7 "
                "/logs/llamacpp-vulkan-long-id.log\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(slurp(home.state_file()), before);
}

TEST(StatusCommand, JsonListsTheRecordsWithRunning) {
  TestHome home;
  fakes::ChatModel up;
  State s;
  // Pid 0 still gives "running": true below, because running depends on the answer from base_url
  // and not on a live process.
  Deployment plain = own_deployment("quillox", 0, 13500, 1700000000);
  plain.base_url = up.base_url();
  Deployment keyed = own_deployment("llamacpp-vulkan", 12, 8080, 1700000001);
  keyed.base_url = up.base_url();
  // With a key set, the record gains an "api_key" entry between log_file and running. The record
  // without a key has no such entry at all, rather than an empty one.
  keyed.api_key = "sk-1";
  s.deployments = {plain, keyed};
  State::save(home.config(), s);

  const Outcome o = run_pxk(home, {"--json", "status"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, R"([
  {
    "framework": "quillox",
    "model": "qwen",
    "served_model": "qwen-served",
    "port": 13500,
    "pid": 0,
    "base_url": ")" + up.base_url() +
                       R"(",
    "started_at": 1700000000,
    "log_file": "/logs/quillox.log",
    "running": true
  },
  {
    "framework": "llamacpp-vulkan",
    "model": "qwen",
    "served_model": "qwen-served",
    "port": 8080,
    "pid": 12,
    "base_url": ")" + up.base_url() +
                       R"(",
    "started_at": 1700000001,
    "log_file": "/logs/llamacpp-vulkan.log",
    "api_key": "sk-1",
    "running": true
  }
]
)");
  // Both records point at the same fake, so two calls mean one probe for each deployment. They
  // arrive in stored order here, which lets calls[0] stand for the record without a key and
  // calls[1] for the one with it.
  const std::vector<fakes::RecordedRequest> calls = up.calls_to("/v1/models");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[0].has_header("Authorization"));
  EXPECT_EQ(calls[1].header("Authorization"), "Bearer sk-1");
}

TEST(StatusCommand, RecordedTextIsShownEscaped) {
  TestHome home;
  fakes::ChatModel up;
  State s;
  // An escape character starts a terminal control sequence; printed raw, this name could clear the
  // user's screen.
  Deployment d = own_deployment("q\x1b[2J", 7, 1, 1700000000);
  d.base_url = up.base_url();
  d.served_model = "m\r\x07";
  // C2 9B is the UTF-8 form of U+009B, a control character outside ASCII, so a check of single
  // bytes below 0x20 would miss it. The ordinary backslashes of the path stay single in the text
  // output.
  d.log_file = "C:\\logs\\q\xC2\x9B.log";
  s.deployments.push_back(d);
  State::save(home.config(), s);

  const Outcome text = run_pxk(home, {"status"});
  EXPECT_EQ(text.code, 0);
  // Padding counts the escaped text: q\x1b[2J takes 8 columns, so 8 spaces fill it to 16 and one
  // more separates it from the address.
  EXPECT_EQ(text.out, "q\\x1b[2J         " + up.base_url() +
                          " 运行中 模型 m\\r\\x07 PID 7 C:\\logs\\q\\u{9b}.log\n");
  const Outcome json = run_pxk(home, {"status", "--json"});
  EXPECT_EQ(json.code, 0);
  EXPECT_EQ(json.out, R"([
  {
    "framework": "q\u001b[2J",
    "model": "qwen",
    "served_model": "m\r\u0007",
    "port": 1,
    "pid": 7,
    "base_url": ")" + up.base_url() +
                          R"(",
    "started_at": 1700000000,
    "log_file": "C:\\logs\\q\u009b.log",
    "running": true
  }
]
)");
  // Stopping it names it the same way (pid 7 is no process of ours: the record just goes).
  const Outcome stop = run_pxk(home, {"stop", "--framework", "q\x1b[2J"});
  EXPECT_EQ(stop.code, 0);
  EXPECT_EQ(stop.out, "已停止 q\\x1b[2J\n");
  EXPECT_TRUE(frameworks(home.config()).empty());
}

TEST(StatusCommand, AMalformedStateFileFailsWithoutOutput) {
  TestHome home;
  // An opened array that never ends is not valid JSON. Compare the missing file, which counts as
  // no deployments and succeeds.
  std::ofstream(home.state_file()) << "[";
  const Outcome o = run_pxk(home, {"status"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the text begins with "Error: ".
  EXPECT_EQ(o.err.rfind("Error: ", 0), 0u) << o.err;
}

TEST(StopCommand, StopsOneFrameworkEndToEnd) {
  TestHome home;
  Listeners listeners;
  const Listener vulkan = listeners.start(llama_program(home, "vulkan"));
  const Listener quillox =
      listeners.start(home.home() / "quillox" / "2026.47.1" / paths::exe_name("quilloxd"));
  State s;
  s.deployments.push_back(own_deployment("llamacpp-vulkan", vulkan.pid, vulkan.port));
  s.deployments.push_back(own_deployment("quillox", quillox.pid, quillox.port));
  State::save(home.config(), s);
  fakes::ChatModel service;
  // The service record is complete and its fake would answer, so the empty call list further down
  // shows that pxk did not ask, not that it found no service. The pid is that of the quillox
  // server, which must survive too.
  write_discovery(home, service.origin(), quillox.pid);

  const Outcome o = run_pxk(home, {"stop", "--framework", "llamacpp-vulkan"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "已停止 llamacpp-vulkan\n");
  EXPECT_EQ(o.err, "");
  // Checked right after pxk returns, without waiting: by the time stop reports success, the server
  // process has to be gone.
  EXPECT_FALSE(process_alive(vulkan.pid));
  EXPECT_TRUE(process_alive(quillox.pid));
  EXPECT_EQ(frameworks(home.config()), std::vector<std::string>{"quillox"});
  // With a framework the service is left alone.
  EXPECT_TRUE(service.calls().empty());

  // A name that matches nothing is a success with no output, and the remaining record stays.
  const Outcome none = run_pxk(home, {"--json", "stop", "--framework", "nothing"});
  EXPECT_EQ(none.code, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(frameworks(home.config()), std::vector<std::string>{"quillox"});
}

TEST(StopCommand, ANoMatchCreatesTheStateFileAndAnEmptyStopPrintsNothing) {
  TestHome home;
  const Outcome o = run_pxk(home, {"stop", "--framework", "quillox"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "");
  // The file is saved even though there was nothing to remove. The text also fixes the stored
  // form: two-space indent and no newline at the end.
  EXPECT_EQ(slurp(home.state_file()), "{\n  \"deployments\": []\n}");

  // There is no daemon.json in this home, so stopping everything has no service to report either.
  const Outcome all = run_pxk(home, {"stop"});
  EXPECT_EQ(all.code, 0);
  EXPECT_EQ(all.out, "");
  EXPECT_EQ(all.err, "");
}

TEST(StopCommand, StopsEverythingThenTheServiceAndLeavesStrangersAlone) {
  TestHome home;
  Listeners listeners;
  // Has the program name that a llamacpp deployment expects but runs from another folder, so name,
  // pid and port all fit the record and the location alone tells it apart.
  const Listener stranger =
      listeners.start(home.scratch() / "other" / paths::exe_name("llama-server"));
  State s;
  s.deployments.push_back(own_deployment("llamacpp-vulkan", stranger.pid, stranger.port));
  // Pid 0 names no process to end; the record is still removed and reported as stopped.
  s.deployments.push_back(own_deployment("quillox", 0, 13500));
  State::save(home.config(), s);
  fakes::ChatModel service;
  // A 2xx answer to the shutdown request is enough for the service to count as stopped.
  service.set_reply("/api/v1/shutdown", {200, R"({"status":"shutting_down"})"});
  // The pid is the stranger's, so its survival also shows that an accepted shutdown request is not
  // followed by killing the recorded pid.
  write_discovery(home, service.origin(), stranger.pid);

  const Outcome o = run_pxk(home, {"stop"});
  EXPECT_EQ(o.code, 0);
  // Everything goes to standard output, the process left alone first.
  EXPECT_EQ(o.out, "未结束进程 " + std::to_string(stranger.pid) +
                       "：它已不是 llamacpp-vulkan 记录的服务进程\n"
                       "已停止 llamacpp-vulkan\n已停止 quillox\n已停止本地服务接口\n");
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(process_alive(stranger.pid));
  EXPECT_TRUE(frameworks(home.config()).empty());

  // Exactly one request reaches the service: the shutdown itself, with no probe before it or retry
  // after it. The token comes from daemon.json.
  const std::vector<fakes::RecordedRequest> calls = service.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].path, "/api/v1/shutdown");
  EXPECT_EQ(calls[0].header("Authorization"), "Bearer tok-123");
  // The service removes its own record when it ends.
  EXPECT_TRUE(fs::exists(home.home() / "daemon.json"));
}

TEST(StopCommand, AKeptOnlineAgentEntryWhoseListenerIsLeftAloneIsNotReportedStopped) {
  if (testing::under_wine()) GTEST_SKIP() << testing::kNoPortOwner;
  TestHome home;
  Listeners listeners;
  const Listener first = listeners.start(home.scratch() / "plan" / "ollama", {"serve"});
  // Registration stores, besides the address, a description of the process listening there,
  // including its command line. Stop later compares that with what it finds on the port.
  const Deployment d = deploy::register_service(
      home.config(), "Ollama", "qwen",
      nlohmann::json{{"base_url", "http://127.0.0.1:" + std::to_string(first.port)}}, "s",
      nlohmann::json::object());
  // Another command line of that name listens on the port now: not the registered server.
  State s = State::load(home.config());
  // Editing the stored side gives the same mismatch as a changed server would, without starting a
  // second one: the real process has no " --other" at its end.
  nlohmann::json& kept = (*s.deployments[0].record)["process"];
  kept["command_line"] = kept["command_line"].get<std::string>() + " --other";
  State::save(home.config(), s);

  const Outcome o = run_pxk(home, {"stop", "--framework", d.framework});
  EXPECT_EQ(o.code, 0);
  // Only the left-alone line appears, and the record stays. The previous test differs: there the
  // deployment was reported stopped and its record dropped although its process was left running.
  EXPECT_EQ(o.out, "未结束进程 " + std::to_string(first.pid) + "：它已不是 " + d.framework +
                       " 记录的服务进程\n");
  EXPECT_TRUE(process_alive(first.pid));
  EXPECT_EQ(frameworks(home.config()), std::vector<std::string>{d.framework});
}

TEST(StopCommand, AStateFileErrorStopsNothingAndLeavesTheService) {
  TestHome home;
  // Valid JSON of the wrong shape: deployments must be a list. The error has to come before the
  // service is contacted, and the file must not be overwritten, or the user's records would be
  // lost.
  std::ofstream(home.state_file()) << "{\"deployments\": 3}";
  fakes::ChatModel service;
  write_discovery(home, service.origin(), 1);
  const Outcome o = run_pxk(home, {"stop"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err.rfind("Error: ", 0), 0u) << o.err;
  EXPECT_TRUE(service.calls().empty());
  EXPECT_EQ(slurp(home.state_file()), "{\"deployments\": 3}");
}

// --- shutdown_service, called in this process ---

TEST(ShutdownService, AStaleRecordIsDeletedAndOnlyItsOwnServiceKilled) {
  TestHome home;
  Listeners listeners;
  testing::CapturedOutput nothing;
  shutdown_service(home.config(), nothing);  // no record: nothing at all
  EXPECT_EQ(nothing.out_text, "");

  // A stale record whose pid now belongs to another program.
  const Listener stranger = listeners.start(home.scratch() / "other" / "pxk");
  // Port 1 refuses the connection, so the shutdown request gets no answer and the recorded pid is
  // looked at next. It runs a program other than the service's, so only the record goes.
  write_discovery(home, "http://127.0.0.1:1", stranger.pid);
  testing::CapturedOutput stale;
  shutdown_service(home.config(), stale);
  EXPECT_EQ(stale.out_text, "已停止本地服务接口\n");
  EXPECT_TRUE(process_alive(stranger.pid));
  EXPECT_FALSE(fs::exists(home.home() / "daemon.json"));

  // A hung service of the service program (a stand-in that never answers), started before its
  // record: ended.
  const Listener hung = listeners.start(home.scratch() / "service" / "pxk");
  // Written after the listener has started, and the order matters: a process younger than the
  // record could be one that was given the same pid later.
  write_discovery(home, "http://127.0.0.1:1", hung.pid);
  testing::CapturedOutput killed;
  // The third argument names the program that counts as the service. Here it is the listener's own
  // path, so the recorded pid matches and is ended.
  shutdown_service(home.config(), killed, hung.program);
  EXPECT_EQ(killed.out_text, "已停止本地服务接口\n");
  EXPECT_FALSE(process_alive(hung.pid));
  EXPECT_FALSE(fs::exists(home.home() / "daemon.json"));
}

TEST(ShutdownService, ANon2xxAnswerCountsAsNoAnswerButThisProcessIsNeverKilled) {
  TestHome home;
  fakes::ChatModel service;
  service.set_reply("/api/v1/shutdown", {401, "{}"});
  // The record carries the pid of the test itself. The 401 leads to the same path as no answer,
  // where ending the recorded process would end this test run.
  write_discovery(home, service.origin(), process::current_pid());
  testing::CapturedOutput output;
  shutdown_service(home.config(), output);
  EXPECT_EQ(output.out_text, "已停止本地服务接口\n");
  EXPECT_EQ(service.calls_to("/api/v1/shutdown").size(), 1u);
  // Its own record is left for its own end.
  EXPECT_TRUE(fs::exists(home.home() / "daemon.json"));
}

}  // namespace
}  // namespace pxk::cli
