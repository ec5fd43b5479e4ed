// The Quillox path end to end, in a temporary data home: the package zip from the release-host
// fake, holding the fake Quillox server (fakes/bin/fake_quillox) as its program.
#include <gtest/gtest.h>

#include <fstream>

#include "common/error.hpp"
#include "common/process/process.hpp"
#include "core/deploy/deploy.hpp"
#include "core/deploy/quillox.hpp"
#include "core/deploy/stop.hpp"
#include "core/paths.hpp"
#include "core/sha256.hpp"
#include "core/state.hpp"
#include "fakes/chat_model.hpp"
#include "fakes/release_host.hpp"
#include "fakes/started_fakes.hpp"
#include "fakes/zip_maker.hpp"
#include "support/config.hpp"
#include "support/error_of.hpp"
#include "support/fake_quillox.hpp"
#include "support/files.hpp"
#include "support/port_block.hpp"
#include "support/scoped_env.hpp"
#include "support/system.hpp"
#include "support/no_port_owner.hpp"

namespace pxk::deploy::quillox {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using pxk::testing::slurp;
using testing::error_of;
using testing::ScopedEnv;
using testing::TempDir;

// The last path segment is also the file name under which the package is kept in the cache folder.
constexpr const char* kPackagePath = "/quillox/v9.1.0/quillox-embeddable-9.1.0-windows-x64.zip";

// "step: …" / "log: …" / "progress: what done/total" for comparing event lists.
std::string line_of(const Event& e) {
  switch (e.type) {
    case Event::Type::step:
      return "step: " + e.text;
    case Event::Type::log:
      return "log: " + e.text;
    case Event::Type::progress:
      return "progress: " + e.progress.what + " " + std::to_string(e.progress.done) + "/" +
             std::to_string(e.progress.total);
  }
  return "";
}

// Runs real deploys against a release-host fake and real fake_quillox processes. Each test starts
// with an empty home, a plan that points at the zip built in SetUp, and a free default port. Tests
// then read back four things: the events of the latest run, the requests a server received, the
// recorded starts and the saved state.
class QuilloxDeploy : public ::testing::Test {
 protected:
  QuilloxDeploy() : config_(testing::test_config(dir_.path() / "home")) {}

  // Order matters: the zip must exist before it is served and hashed, and the plan needs both its
  // URL and its digest.
  void SetUp() override {
    write_package(dir_.path() / "pkg.zip", true);
    releases_.add_file_from_disk(kPackagePath, dir_.path() / "pkg.zip");
    base_port_ = process::find_free_port(testing::own_port_block());
    // Zero means no free port was found. A fatal failure in SetUp keeps the test body from
    // running.
    ASSERT_NE(base_port_, 0);

    plan_ = Plan::builtin(config_.hosts);
    plan_.quillox.version = "9.1.0";
    plan_.quillox.default_port = base_port_;
    // The digest is taken from the very bytes the fake serves, so the sha256 check in deploy
    // passes.
    plan_.quillox.windows_x64 = {releases_.url(kPackagePath),
                                 Sha256::hex_of(slurp(dir_.path() / "pkg.zip")), 1};
    Model qwen;
    qwen.id = "qwen3-4b";
    qwen.name = "Qwen3 4B";
    qwen.quillox_name = "Qwen3-4B-GGUF";
    Model gemma;
    gemma.id = "gemma-4-12b";
    gemma.name = "Gemma 4 12B";
    gemma.quillox_name = "Gemma-4-12B-it-GGUF";
    // Has no quillox_name on purpose: ChecksBeforeAnythingHappens uses it as the model this path
    // refuses.
    Model gguf_only;
    gguf_only.id = "tiny";
    gguf_only.name = "Tiny";
    plan_.models = {qwen, gemma, gguf_only};
  }

  // The release zip: the fake server under a top folder, with a config.json of the server's own.
  void write_package(const fs::path& zip, bool with_program) {
    std::vector<fakes::ZipEntry> entries = {
        fakes::ZipEntry::folder("quillox-9.1.0/"),
        fakes::ZipEntry::file("quillox-9.1.0/config.json",
                              R"({"log_level":"info","host":"0.0.0.0","cloud_providers":[)"
                              R"({"name":"vuzovovuvir","key":"k"},{"name":"riduradariz"},)"
                              R"({"name":"openrouter"}]})")};
    // Left out by PackageWithoutTheProgram, which needs an archive that unpacks well but lacks the
    // executable.
    if (with_program) {
      entries.push_back(fakes::ZipEntry::from_disk("quillox-9.1.0/" + paths::exe_name("quilloxd"),
                                                   testing::fake_quillox_program()));
    }
    fakes::write_zip(zip, entries);
  }

  // Clears events_ first, so the list describes the latest deploy alone. The model id must be in
  // plan_.models, because the result of find_model is dereferenced unchecked.
  DeployResult run(const std::string& model, const std::string& backend = "vulkan",
                   std::optional<uint16_t> port = std::nullopt) {
    events_.clear();
    return deploy(context(), plan_, *plan_.find_model(model), backend, port, sink_);
  }
  // Drops the package's own download progress unless asked, so expected lists need no figures for
  // a zip that is built anew in SetUp. Progress of backends and models stays in.
  std::vector<std::string> event_lines(bool with_package_progress = false) const {
    std::vector<std::string> out;
    for (const auto& e : events_) {
      if (!with_package_progress && e.type == Event::Type::progress &&
          e.progress.what == "推理引擎")
        continue;
      out.push_back(line_of(e));
    }
    return out;
  }
  Context context() { return testing::test_context(config_, clock_); }
  fs::path install() const { return dir_.path() / "home" / "quillox" / "9.1.0"; }
  std::string log_file() const { return (dir_.path() / "home" / "logs" / "quilloxd.log").string(); }

  // The starts of the fake server, in order.
  std::vector<json> starts() const { return fakes_.starts("fake_quillox"); }
  // The script every server started from now on begins with.
  void script_new_servers(const json& script) const { fakes_.script("fake_quillox", script); }
  // The server on `port` answers `reply` at `route` from now on.
  void answer(uint16_t port, const std::string& route, const json& reply) const {
    // The braces build {"routes": {route: {"always": reply}}}. Just the running server on this
    // port changes; servers started later follow script_new_servers.
    fakes_.at(port).script({{"routes", {{route, {{"always", reply}}}}}});
  }
  // What the server on `port` received, the readiness checks (GET /live) left out.
  std::vector<fakes::RecordedRequest> calls(uint16_t port) const {
    // Readiness checks are polled, so their number varies; without them the list can be compared
    // exactly.
    std::vector<fakes::RecordedRequest> out = fakes_.at(port).requests();
    std::erase_if(out, [](const fakes::RecordedRequest& r) { return r.path == "/live"; });
    return out;
  }

  // Declared first and therefore destroyed last: the members below are built from its path, and
  // the fakes keep files in it.
  TempDir dir_;
  Config config_;
  fakes::StartedFakes fakes_{dir_.path() / "fakes"};
  fakes::ReleaseHost releases_;
  // Built from fakes_, so it has to be declared after it.
  fakes::StartedClock clock_{fakes_};
  uint16_t base_port_ = 0;
  Plan plan_;
  std::vector<Event> events_;
  // Captures this, so the sink must not be used beyond the life of the fixture.
  ProgressSink sink_ = [this](Event e) { events_.push_back(std::move(e)); };
};

TEST_F(QuilloxDeploy, FirstDeployInstallsConfiguresStartsAndRecords) {
  if (testing::under_wine()) GTEST_SKIP() << testing::kNoPortOwner;
  // Goes through the overload that takes framework and model by name; the other tests call the
  // Quillox deploy directly through run().
  DeployRequest request{"quillox", "qwen3-4b", "vulkan", std::nullopt};
  const DeployResult result = deploy::deploy(context(), plan_, request, sink_);
  const std::string port = std::to_string(base_port_);

  // The full order of a first deploy: fetch and check the package, start the server, install the
  // backend, pull, load, verify. Writing config.json adds no event when nothing had to be set
  // aside.
  const std::vector<std::string> expected = {
      "step: 下载本地推理引擎（Quillox 9.1.0）",
      "log: 推理引擎 下载完成，sha256 校验通过",
      "step: 启动本地服务（端口 " + port + "）",
      "step: 安装 llama.cpp vulkan 后端",
      "progress: 后端 llama-vulkan.zip 50/100",
      "progress: 后端 llama-vulkan.zip 100/100",
      "step: 下载模型 Qwen3 4B",
      "progress: 模型 model.gguf 50/100",
      "progress: 模型 model.gguf 100/100",
      "step: 加载模型",
      "step: 验证推理",
  };
  // Equality of the whole list means that an added, missing or reordered event fails the test.
  EXPECT_EQ(event_lines(), expected);

  // Installed in place, the unpack folder gone, the package kept in the cache.
  EXPECT_TRUE(fs::is_regular_file(install() / paths::exe_name("quilloxd")));
  EXPECT_FALSE(fs::exists(dir_.path() / "home" / "quillox" / "9.1.0.tmp"));
  EXPECT_TRUE(
      fs::exists(dir_.path() / "home" / "cache" / "quillox-embeddable-9.1.0-windows-x64.zip"));

  // The server's own keys kept, the plan's entries, port, models_dir and host set, the service's
  // providers dropped; sorted keys, pretty-printed.
  const std::string models = (dir_.path() / "home" / "models" / "quillox").string();
  EXPECT_EQ(slurp(install() / "config.json"),
            "{\n"
            "  \"broadcast\": false,\n"
            "  \"cloud_providers\": [\n"
            "    {\n"
            "      \"name\": \"openrouter\"\n"
            "    }\n"
            "  ],\n"
            "  \"default_model_source\": \"modelscope\",\n"
            "  \"host\": \"127.0.0.1\",\n"
            "  \"log_level\": \"info\",\n"
            "  \"models_dir\": " +
                json(models).dump() +
                ",\n"
                "  \"port\": " +
                port +
                "\n"
                "}");

  // Started once, with the install folder as its one argument and working folder.
  const auto started = starts();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["args"], json::array({install().string()}));
  EXPECT_EQ(started[0]["cwd"], install().string());

  const auto seen = calls(base_port_);
  // One call per server step, in the order install, pull, load, chat. The first three bodies are
  // compared as text, so their sorted keys are checked as well.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].path, "/api/v1/install");
  EXPECT_EQ(seen[0].body, R"({"backend":"vulkan","recipe":"llamacpp","stream":true})");
  EXPECT_EQ(seen[1].path, "/api/v1/pull");
  EXPECT_EQ(seen[1].body, R"({"model_name":"Qwen3-4B-GGUF","stream":true})");
  EXPECT_EQ(seen[2].path, "/api/v1/load");
  EXPECT_EQ(seen[2].body, R"({"llamacpp_backend":"vulkan","model_name":"Qwen3-4B-GGUF"})");
  EXPECT_EQ(seen[3].path, "/v1/chat/completions");
  // Just the model name is checked here, so the wording of the verification prompt can change
  // freely.
  EXPECT_NE(seen[3].body.find(R"("model":"Qwen3-4B-GGUF")"), std::string::npos);

  const Deployment& d = result.deployment;
  EXPECT_EQ(d.framework, "quillox");
  EXPECT_EQ(d.model, "qwen3-4b");
  EXPECT_EQ(d.served_model, "Qwen3-4B-GGUF");
  EXPECT_EQ(d.port, base_port_);
  // The pid comes from the fake's own start record, so this proves that the recorded process is
  // the server itself.
  EXPECT_EQ(d.pid, started[0]["pid"].get<uint32_t>());
  EXPECT_EQ(d.base_url, "http://127.0.0.1:" + port + "/v1");
  EXPECT_EQ(d.log_file, log_file());
  // These optional fields are filled for registered servers in register_test.cpp; a Quillox
  // deployment leaves them unset.
  EXPECT_FALSE(d.source || d.label || d.api_key || d.process || d.session_id || d.record);
  EXPECT_EQ(result.verify.reply, "你好");
  const State state = State::load(config_);
  ASSERT_EQ(state.deployments.size(), 1u);
  // What deploy returned and what it saved must agree in every serialised field.
  EXPECT_EQ(state.deployments[0].to_compact(), d.to_compact());
}

TEST_F(QuilloxDeploy, SecondDeployReusesTheRecordedServer) {
  if (testing::under_wine()) GTEST_SKIP() << testing::kNoPortOwner;
  const DeployResult first = run("qwen3-4b");
  // Read after the first deploy, so that any later fetch shows up as a difference.
  const auto package_requests = releases_.request_count();

  // Asks for port 1, which must have no effect because the recorded server is alive and answers on
  // its own port.
  const DeployResult second = run("gemma-4-12b", "vulkan", uint16_t{1});
  const std::vector<std::string> expected = {
      "log: 本地服务已在运行（端口 " + std::to_string(base_port_) + "），直接复用",
      "step: 安装 llama.cpp vulkan 后端",
      "progress: 后端 llama-vulkan.zip 50/100",
      "progress: 后端 llama-vulkan.zip 100/100",
      "step: 下载模型 Gemma 4 12B",
      "progress: 模型 model.gguf 50/100",
      "progress: 模型 model.gguf 100/100",
      "step: 加载模型",
      "step: 验证推理",
  };
  EXPECT_EQ(event_lines(), expected);
  EXPECT_EQ(releases_.request_count(), package_requests);    // installed: nothing fetched
  EXPECT_EQ(starts().size(), 1u);                            // no new process
  EXPECT_EQ(second.deployment.port, first.deployment.port);  // the request's port ignored
  EXPECT_EQ(second.deployment.pid, first.deployment.pid);
  EXPECT_EQ(second.deployment.log_file, log_file());
  const State state = State::load(config_);
  // The entry is updated in place of a second one being added: one server, one record, now naming
  // the newer model.
  ASSERT_EQ(state.deployments.size(), 1u);
  EXPECT_EQ(state.deployments[0].model, "gemma-4-12b");
}

TEST_F(QuilloxDeploy, ServerOfAnOlderVersionIsReusedWhileTheNewOneIsInstalled) {
  if (testing::under_wine()) GTEST_SKIP() << testing::kNoPortOwner;
  const DeployResult first = run("qwen3-4b");
  // Changes just the version; URL and digest still lead to the same zip. The install folder
  // therefore takes its name from the plan, not from the archive's top folder quillox-9.1.0.
  plan_.quillox.version = "9.2.0";
  run("qwen3-4b");
  const std::vector<std::string> lines = event_lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "step: 下载本地推理引擎（Quillox 9.2.0）");
  // Index 1 is the line about the finished download, so reuse is decided after the new version is
  // in place.
  EXPECT_EQ(lines[2], "log: 本地服务已在运行（端口 " + std::to_string(first.deployment.port) +
                          "），直接复用");
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "home" / "quillox" / "9.2.0" /
                                  paths::exe_name("quilloxd")));
  EXPECT_FALSE(fs::exists(dir_.path() / "home" / "quillox" / "9.2.0" / "config.json.bad"));
  // One start in total: the server from 9.1.0 goes on serving, and 9.2.0 merely lies installed.
  EXPECT_EQ(starts().size(), 1u);
}

TEST_F(QuilloxDeploy, AutoBackendSkipsTheInstall) {
  if (testing::under_wine()) GTEST_SKIP() << testing::kNoPortOwner;
  const DeployResult result = run("qwen3-4b", "auto");
  // No step, log or progress line may mention a backend at all.
  for (const auto& line : event_lines()) EXPECT_EQ(line.find("后端"), std::string::npos) << line;
  const auto seen = calls(result.deployment.port);
  EXPECT_EQ(fakes::request_lines(seen),
            (std::vector<std::string>{"POST /api/v1/pull", "POST /api/v1/load",
                                      "POST /v1/chat/completions"}));
  // With "auto" the load request leaves llamacpp_backend out instead of sending the word.
  EXPECT_EQ(seen[1].body, R"({"model_name":"Qwen3-4B-GGUF"})");
}

// A started server that runs on after a later step failed stays recorded (so the next deploy
// would reuse it); stop ends it.
TEST_F(QuilloxDeploy, ServerFailuresKeepTheStartedServerRecordedUntilStopped) {
  if (testing::under_wine()) GTEST_SKIP() << testing::kNoPortOwner;
  struct Case {
    std::string route;
    json reply;
    std::string error;
  };
  // One case per way a step can fail: an error event in a stream, a stream that ends before
  // completion, an HTTP error with plain text, an HTTP error whose body is not JSON (shown as
  // null), and a successful answer without choices.
  const std::vector<Case> cases = {
      {"/api/v1/install",
       {{"chunks", {"event: error\ndata: {\"error\":\"没有 Vulkan 设备\"}\n\n"}}},
       "后端 失败：没有 Vulkan 设备"},
      {"/api/v1/pull",
       {{"chunks", {"event: progress\ndata: {\"file\":\"m\"}\n\n"}}},
       "模型 未完成（连接提前结束）"},
      {"/api/v1/pull",
       {{"status", 404}, {"text", "model not found"}},
       "模型 失败 HTTP 404 Not Found：model not found"},
      {"/api/v1/load",
       {{"status", 500}, {"text", "<html>boom</html>"}},
       "/load 失败 HTTP 500 Internal Server Error：null"},
      {"/v1/chat/completions",
       {{"body", {{"choices", json::array()}}}},
       R"(推理返回为空：{"choices":[]})"},
  };
  for (const auto& c : cases) {
    // Must come before run(), since each pass starts a fresh server. Stopping at the end of the
    // pass is what forces that: a server still recorded and answering would be reused, and the new
    // script would never be read.
    script_new_servers({{"routes", {{c.route, {{"always", c.reply}}}}}});
    const size_t starts_before = starts().size();
    EXPECT_EQ(error_of([&] { run("qwen3-4b"); }).joined(), c.error);
    const auto started = starts();
    ASSERT_EQ(started.size(), starts_before + 1);
    const uint32_t pid = started.back()["pid"].get<uint32_t>();
    // The process has to outlive the failed deploy, otherwise the record checked below would point
    // at nothing.
    EXPECT_TRUE(process::identity(pid).has_value()) << c.error;
    const State state = State::load(config_);
    ASSERT_EQ(state.deployments.size(), 1u) << c.error;
    EXPECT_EQ(state.deployments[0].pid, pid);
    // The default port again in each pass, because stop freed it in the pass before.
    EXPECT_EQ(state.deployments[0].port, base_port_);
    EXPECT_EQ(state.deployments[0].model, "qwen3-4b");
    EXPECT_EQ(deploy::stop(context(), "quillox"), std::vector<std::string>{"quillox"});
    // Polled, since a process that was told to end may take a moment to disappear.
    EXPECT_TRUE(testing::eventually([&] { return !process::identity(pid).has_value(); }));
    EXPECT_TRUE(State::load(config_).deployments.empty()) << c.error;
  }
}

TEST_F(QuilloxDeploy, FailureOnAReusedServerKeepsItAndItsRecord) {
  if (testing::under_wine()) GTEST_SKIP() << testing::kNoPortOwner;
  const DeployResult first = run("qwen3-4b");
  // Scripts the server already running; a script for new servers would not reach it.
  answer(first.deployment.port, "/api/v1/pull", {{"status", 404}, {"text", "no"}});
  EXPECT_EQ(error_of([&] { run("gemma-4-12b"); }).joined(), "模型 失败 HTTP 404 Not Found：no");
  EXPECT_TRUE(process::identity(first.deployment.pid).has_value());
  const State state = State::load(config_);
  ASSERT_EQ(state.deployments.size(), 1u);
  // The record still names the model of the last deploy that worked. A reused server's entry is
  // not rewritten before the new deploy has succeeded.
  EXPECT_EQ(state.deployments[0].model, "qwen3-4b");
}

TEST_F(QuilloxDeploy, ForeignAnswerOnTheRecordedPortIsNotReused) {
  if (testing::under_wine()) GTEST_SKIP() << testing::kNoPortOwner;
  // The test process itself listens on the recorded port and answers /live; the record even
  // names its pid. It is no quilloxd of ours: neither used nor ended.
  fakes::ChatModel foreign;
  foreign.set_reply("/live", {200, "ok"});
  Deployment record;
  record.framework = "quillox";
  record.model = "old";
  record.served_model = "Old";
  record.port = static_cast<uint16_t>(foreign.port());
  // Port and pid both match a live process, so these two alone cannot prove ownership. Were they
  // enough, deploy would end the test process itself.
  record.pid = process::current_pid();
  record.base_url = foreign.base_url();
  record.log_file = log_file();
  State state;
  state.add_deployment(record);
  State::save(config_, state);

  const DeployResult result = run("qwen3-4b");
  // Indexes 0 and 1 are the package download, as nothing was installed yet; the third event shows
  // a start in place of the reuse message.
  EXPECT_EQ(event_lines()[2], "step: 启动本地服务（端口 " + std::to_string(base_port_) + "）");
  EXPECT_NE(result.deployment.port, record.port);
  EXPECT_TRUE(foreign.calls().empty());
  // The stale entry is replaced by the new server's, not kept beside it.
  ASSERT_EQ(State::load(config_).deployments.size(), 1u);
  EXPECT_EQ(State::load(config_).deployments[0].pid, result.deployment.pid);
}

TEST_F(QuilloxDeploy, QuilloxdThatStartedAfterItsRecordIsNotTheRecordedServer) {
  if (testing::under_wine()) GTEST_SKIP() << testing::kNoPortOwner;
  // The record is older than the process now holding its pid and port (the pid was reused by a
  // later quilloxd): that process is neither used nor ended.
  const DeployResult first = run("qwen3-4b");
  State state = State::load(config_);
  // Moves the record back by 3600 seconds. The process then appears to have started an hour after
  // its own record, as it would after a pid had been reused.
  state.deployments[0].started_at -= 3600;
  State::save(config_, state);

  const DeployResult second = run("gemma-4-12b");
  EXPECT_EQ(starts().size(), 2u);
  EXPECT_NE(second.deployment.pid, first.deployment.pid);
  // Still running: a process that cannot be tied to the record is left alone, even though it is a
  // quilloxd.
  EXPECT_TRUE(process::identity(first.deployment.pid).has_value());
}

TEST_F(QuilloxDeploy, OurRecordedServerThatDoesNotAnswerIsEndedFirst) {
  if (testing::under_wine()) GTEST_SKIP() << testing::kNoPortOwner;
  const DeployResult first = run("qwen3-4b");
  const uint16_t old_port = first.deployment.port;
  // The process stays alive and is still ours; just its readiness check fails from now on. That
  // sets this test apart from the two above, where ownership is in doubt.
  answer(old_port, "/live", {{"status", 503}});

  const DeployResult second = run("gemma-4-12b");
  const std::vector<std::string> lines = event_lines();
  ASSERT_GE(lines.size(), 2u);
  // First in the list because the program is already installed and no download events precede it.
  EXPECT_EQ(lines[0], "log: 本地服务（端口 " + std::to_string(old_port) +
                          "）没有响应，已结束进程 " + std::to_string(first.deployment.pid));
  // The port number is left open: the check covers the order, ending the old server before
  // starting the new one.
  EXPECT_TRUE(lines[1].starts_with("step: 启动本地服务（端口 ")) << lines[1];
  EXPECT_FALSE(process::identity(first.deployment.pid).has_value());
  EXPECT_NE(second.deployment.pid, first.deployment.pid);
  EXPECT_EQ(starts().size(), 2u);
}

TEST_F(QuilloxDeploy, EndedRecordedServerIsReplacedByTheNewOneWhenTheNewDeployFails) {
  if (testing::under_wine()) GTEST_SKIP() << testing::kNoPortOwner;
  const DeployResult first = run("qwen3-4b");
  answer(first.deployment.port, "/live", {{"status", 503}});
  // Set after the first deploy, so it affects just the replacement server, whose pull then fails
  // with 404.
  script_new_servers(
      {{"routes", {{"/api/v1/pull", {{"always", {{"status", 404}, {"text", "no"}}}}}}}});
  EXPECT_EQ(error_of([&] { run("gemma-4-12b"); }).joined(), "模型 失败 HTTP 404 Not Found：no");
  EXPECT_FALSE(process::identity(first.deployment.pid).has_value());
  const State state = State::load(config_);
  ASSERT_EQ(state.deployments.size(), 1u);
  EXPECT_EQ(state.deployments[0].pid, starts().back()["pid"].get<uint32_t>());
  // Here the failed deploy's model is recorded, unlike on a reused server: a new server is entered
  // when it starts, before the pull. The ended server's entry must not survive it.
  EXPECT_EQ(state.deployments[0].model, "gemma-4-12b");
}

TEST_F(QuilloxDeploy, StartFailureNamesTheLogAndItsLastLines) {
  // A server that exits is not waited for until the limit, and its record goes with it.
  script_new_servers({{"start", {{"exit", 1}}}});
  const Error exited = error_of([&] { run("qwen3-4b"); });
  // The fake notes its start before it exits, which makes the pid available for the expected
  // message.
  const uint32_t pid = starts().back()["pid"].get<uint32_t>();
  // The message joins the log path, the reason with the pid, and the end of the log, so the
  // server's own words reach the user.
  EXPECT_EQ(exited.joined(), "本地服务没有起来，日志：" + log_file() + ": quilloxd 已退出（进程 " +
                                 std::to_string(pid) +
                                 "）: 日志末尾：\nfake_quillox: start fails as scripted");
  EXPECT_TRUE(State::load(config_).deployments.empty());

  // One that never answers is waited for the whole minute, and runs on recorded.
  script_new_servers({{"routes", {{"/live", {{"always", {{"status", 503}}}}}}}});
  const std::string port = std::to_string(base_port_);
  // The log tail holds just the listening line. The text of the failed start above, written to the
  // same path, must not show up here.
  EXPECT_EQ(error_of([&] { run("qwen3-4b"); }).joined(),
            "本地服务没有起来，日志：" + log_file() + ": 60 秒内服务未就绪：http://127.0.0.1:" +
                port + "/live: 日志末尾：\nfake_quillox listening on 127.0.0.1:" + port);
  const State state = State::load(config_);
  ASSERT_EQ(state.deployments.size(), 1u);
  // Kept because the process is still alive; without the entry a later stop could not find it.
  EXPECT_EQ(state.deployments[0].pid, starts().back()["pid"].get<uint32_t>());
}

TEST_F(QuilloxDeploy, ChecksBeforeAnythingHappens) {
  EXPECT_EQ(error_of([&] { run("tiny"); }).joined(), "这个模型暂不支持 Quillox 路径");
  // The version becomes a folder name. With "../9.1.0" the install would land beside the quillox
  // folder, so it has to be refused before any path is built from it.
  plan_.quillox.version = "../9.1.0";
  EXPECT_EQ(error_of([&] { run("qwen3-4b"); }).joined(),
            "方案里的Quillox 版本不是单个文件名：../9.1.0");
  // These three hold after both refusals: no request, no event, no folder.
  EXPECT_EQ(releases_.request_count(), 0u);
  EXPECT_TRUE(events_.empty());
  EXPECT_FALSE(fs::exists(dir_.path() / "home" / "quillox"));
}

TEST_F(QuilloxDeploy, PackageWithoutTheProgram) {
  write_package(dir_.path() / "empty.zip", false);
  releases_.add_file_from_disk("/empty.zip", dir_.path() / "empty.zip");
  // Gives the matching digest of the second zip, so the deploy gets past the checksum and fails on
  // the missing program.
  plan_.quillox.windows_x64 = {releases_.url("/empty.zip"),
                               Sha256::hex_of(slurp(dir_.path() / "empty.zip")), 1};
  EXPECT_EQ(error_of([&] { run("qwen3-4b"); }).joined(),
            "压缩包里没有 " + paths::exe_name("quilloxd"));
  // The final folder must not appear for an incomplete package, since an existing program there
  // counts as installed. The unpacked files stay in 9.1.0.tmp.
  EXPECT_FALSE(fs::exists(install()));
  EXPECT_TRUE(fs::exists(dir_.path() / "home" / "quillox" / "9.1.0.tmp"));
}

TEST_F(QuilloxDeploy, InstalledProgramIsNotFetchedAndPortZeroFails) {
  if (testing::under_wine()) GTEST_SKIP() << testing::kNoPortOwner;
  fs::create_directories(install());
  // The program file in the version folder is all that marks a version as installed; no download
  // record is needed.
  fs::copy_file(testing::fake_quillox_program(), install() / paths::exe_name("quilloxd"));
  // An explicit port 0 is an error and does not fall back to the plan's default port. It fails
  // before the first event.
  EXPECT_EQ(error_of([&] { run("qwen3-4b", "vulkan", uint16_t{0}); }).joined(), "找不到可用端口");
  EXPECT_EQ(releases_.request_count(), 0u);
  EXPECT_TRUE(events_.empty());

  // A port asked for is used as it comes; a config.json that is no JSON object is kept aside.
  std::ofstream(install() / "config.json") << "{broken";
  // Searches from seven above the default port, so a deploy that ignored the request would end on
  // a different number.
  const uint16_t asked = process::find_free_port(static_cast<uint16_t>(base_port_ + 7));
  const DeployResult result = run("qwen3-4b", "vulkan", asked);
  EXPECT_EQ(result.deployment.port, asked);
  // The notice about the copy comes before the start step: config.json has to be complete when the
  // server reads it.
  EXPECT_EQ(line_of(events_[0]), "log: config.json 不是 JSON 对象，原内容已另存为 " +
                                     (install() / "config.json.bad").string());
  EXPECT_EQ(line_of(events_[1]), "step: 启动本地服务（端口 " + std::to_string(asked) + "）");
  EXPECT_EQ(slurp(install() / "config.json.bad"), "{broken");
}

}  // namespace
}  // namespace pxk::deploy::quillox
