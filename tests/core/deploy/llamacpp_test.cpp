// The llama.cpp path end to end, in a temporary data home: the release zip from a plain release
// host, the model over HTTPS from a model host with its own CA, and the fake llama-server
// (fakes/bin/fake_llama_server) as the program inside the zip.
#include "core/deploy/llamacpp.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/error.hpp"
#include "common/os/file_lock.hpp"
#include "common/process/process.hpp"
#include "core/deploy/deploy.hpp"
#include "core/deploy/status.hpp"
#include "core/deploy/stop.hpp"
#include "core/deploy/support.hpp"
#include "core/deploy/verify.hpp"
#include "core/paths.hpp"
#include "core/sha256.hpp"
#include "core/state.hpp"
#include "fakes/chat_model.hpp"
#include "fakes/release_host.hpp"
#include "fakes/started_fakes.hpp"
#include "fakes/test_ca.hpp"
#include "fakes/zip_maker.hpp"
#include "support/config.hpp"
#include "support/error_of.hpp"
#include "support/files.hpp"
#include "support/held_port.hpp"
#include "support/port_block.hpp"
#include "support/system.hpp"
#include "support/no_port_owner.hpp"

namespace pxk::deploy::llamacpp {
namespace {

namespace fs = std::filesystem;
using pxk::testing::eventually;
using pxk::testing::slurp;
using pxk::testing::TempDir;
using ::testing::ElementsAre;

constexpr const char* kPackagePath =
    "/ggml-org/llama.cpp/releases/download/b9/llama-b9-bin-vulkan.zip";
constexpr const char* kModelPath = "/org/tiny-GGUF/resolve/main/tiny.gguf";

bool running(uint32_t pid) {
  return process::identity(pid).has_value();
}

using pxk::testing::error_of;

class LlamaCppDeploy : public ::testing::Test {
 protected:
  LlamaCppDeploy() : models_(&ca_), config_(testing::test_config(dir_.path() / "home")) {
    config_.hosts.hugging_face = "127.0.0.1:" + std::to_string(models_.port());
    config_.net.ca_bundle = ca_.ca_file().string();
  }

  void SetUp() override {
    model_bytes_ = "GGUF";
    for (int i = 0; model_bytes_.size() < 300'000; ++i) model_bytes_ += std::to_string(i);
    models_.add_file(kModelPath, model_bytes_);
    write_package("pkg.zip", true);
    releases_.add_file_from_disk(kPackagePath, dir_.path() / "pkg.zip");

    base_port_ = process::find_free_port(pxk::testing::own_port_block());
    ASSERT_NE(base_port_, 0);

    plan_.llamacpp.version = "b9";
    plan_.llamacpp.default_port = base_port_;
    plan_.llamacpp.windows_x64["vulkan"] = {releases_.url(kPackagePath),
                                            Sha256::hex_of(slurp(dir_.path() / "pkg.zip")), 1};
    plan_.llamacpp.default_args = {"--jinja", "-ngl", "999", "-c", "8192"};
    plan_.frameworks = {{"llamacpp-vulkan", "llama.cpp", "", "supported", false, false},
                        {"llamacpp-cpu", "llama.cpp CPU", "", "supported", false, false}};
    tiny_.id = "tiny";
    tiny_.name = "Tiny Model";
    tiny_.gguf = GgufFile{"huggingface", "org/tiny-GGUF", "tiny.gguf", Sha256::hex_of(model_bytes_),
                          model_bytes_.size()};
    tiny_.llamacpp_args = {"-t", "2"};
    plan_.models = {tiny_};
  }

  void TearDown() override {
    for (uint32_t pid : others_) testing::kill_process(pid);
  }

  void write_package(const std::string& name, bool with_program) {
    std::vector<fakes::ZipEntry> entries = {fakes::ZipEntry::folder("llama-b9/"),
                                            fakes::ZipEntry::file("llama-b9/ggml-base.dll", "lib")};
    if (with_program) {
      entries.push_back(fakes::ZipEntry::from_disk("llama-b9/" + paths::exe_name("llama-server"),
                                                   fakes::program_file("fake_llama_server")));
    }
    fakes::write_zip(dir_.path() / name, entries);
  }

  fs::path home() const { return dir_.path() / "home"; }
  fs::path install_dir() const { return home() / "llamacpp" / "b9" / "vulkan"; }
  fs::path log_file(const std::string& framework = "llamacpp-vulkan") const {
    return home() / "logs" / (framework + ".log");
  }
  // The script every llama-server started from now on begins with.
  void script_servers(const nlohmann::json& script) const {
    fakes_.script("fake_llama_server", script);
  }
  std::vector<nlohmann::json> starts() const { return fakes_.starts("fake_llama_server"); }
  // The last start of a llama-server: its pid, program, args and cwd.
  nlohmann::json last_start() const { return starts().back(); }

  // A context whose waits go through the test's clock (the fake one unless a test says).
  Context context(Clock& clock) const { return testing::test_context(config_, clock); }
  Context fake_time() { return context(clock_); }

  DeployResult run(std::optional<uint16_t> port = std::nullopt,
                   std::string_view variant = "vulkan") {
    return deploy(fake_time(), plan_, tiny_, variant, port, sink_);
  }

  // Steps and logs in order, progress left out.
  std::vector<std::string> narrative() const {
    std::vector<std::string> out;
    for (const Event& e : events_) {
      if (e.type == Event::Type::step) out.push_back("step " + e.text);
      if (e.type == Event::Type::log) out.push_back("log " + e.text);
    }
    return out;
  }

  // A process that is not a llama-server of ours (its program is outside the data home).
  uint32_t start_other() {
    const uint32_t pid = process::spawn_detached(
        fakes::program_file("process_listen"),
        {(dir_.path() / ("port-" + std::to_string(others_.size()))).string()}, dir_.path(),
        {fakes::kNotStartedByPxk},
        dir_.path() / ("other-" + std::to_string(others_.size()) + ".log"));
    others_.push_back(pid);
    return pid;
  }

  static Deployment record(const std::string& framework, uint32_t pid, uint16_t port) {
    Deployment d;
    d.framework = framework;
    d.model = "old";
    d.served_model = "old";
    d.port = port;
    d.pid = pid;
    d.base_url = "http://127.0.0.1:" + std::to_string(port) + "/v1";
    d.started_at = 1;
    d.log_file = "old.log";
    return d;
  }

  TempDir dir_;
  fakes::TestCa ca_;
  fakes::ReleaseHost releases_;
  fakes::ReleaseHost models_;
  Config config_;
  fakes::StartedFakes fakes_{dir_.path() / "fakes"};
  std::string model_bytes_;
  uint16_t base_port_ = 0;
  Plan plan_;
  Model tiny_;
  fakes::StartedClock clock_{fakes_};
  std::vector<Event> events_;
  ProgressSink sink_ = [this](Event e) { events_.push_back(std::move(e)); };
  std::vector<uint32_t> others_;
};

TEST(LlamaCppFramework, IdIsThePrefixAndTheBackend) {
  EXPECT_EQ(framework_id("vulkan"), "llamacpp-vulkan");
  EXPECT_EQ(framework_id(""), "llamacpp-");
}

TEST_F(LlamaCppDeploy, DeploysThroughTheDispatcherFromPackageToRecord) {
  if (testing::under_wine()) GTEST_SKIP() << testing::kNoPortOwner;
  // A model download that an earlier run broke off: only the rest is fetched.
  fs::create_directories(home() / "models" / "gguf");
  std::ofstream(home() / "models" / "gguf" / "tiny.gguf.part", std::ios::binary)
      << model_bytes_.substr(0, 100'000);

  const DeployResult result =
      deploy::deploy(context(system_clock()), plan_,
                     DeployRequest{"llamacpp-vulkan", "tiny", "cpu", std::nullopt}, sink_);

  const uint16_t port = base_port_;
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_THAT(
      narrative(),
      ElementsAre("step 下载 llama.cpp b9 vulkan 包", "log llama.cpp 下载完成，sha256 校验通过",
                  "step 下载模型 Tiny Model", "log 模型 下载完成，sha256 校验通过",
                  "step 启动 llama-server（端口 " + std::to_string(port) + "）", "step 验证推理"));
  bool package_progress = false, model_progress = false;
  for (const Event& e : events_) {
    if (e.type != Event::Type::progress) continue;
    package_progress |= e.progress.what == "llama.cpp";
    model_progress |= e.progress.what == "模型" && e.progress.total == model_bytes_.size();
  }
  EXPECT_TRUE(package_progress);
  EXPECT_TRUE(model_progress);
  ASSERT_EQ(models_.request_count(), 1u);
  EXPECT_EQ(models_.requests()[0].header("Range"), "bytes=100000-");

  // The package is unpacked into place without its top folder; the zip stays in the cache.
  EXPECT_TRUE(fs::is_regular_file(install_dir() / paths::exe_name("llama-server")));
  EXPECT_TRUE(fs::is_regular_file(install_dir() / "ggml-base.dll"));
  EXPECT_FALSE(fs::exists(home() / "llamacpp" / "b9" / "vulkan.tmp"));
  EXPECT_TRUE(fs::exists(home() / "cache" / "llama-b9-bin-vulkan.zip"));
  EXPECT_EQ(slurp(home() / "models" / "gguf" / "tiny.gguf"), model_bytes_);

  const nlohmann::json argv = last_start();
  const fs::path model_file = home() / "models" / "gguf" / "tiny.gguf";
  EXPECT_EQ(argv["program"], (install_dir() / paths::exe_name("llama-server")).string());
  EXPECT_EQ(argv["cwd"], install_dir().string());
  EXPECT_EQ(argv["args"], nlohmann::json({"-m", model_file.string(), "--host", "127.0.0.1",
                                          "--port", std::to_string(port), "--alias", "tiny",
                                          "--jinja", "-ngl", "999", "-c", "8192", "-t", "2"}));

  const Deployment& d = result.deployment;
  EXPECT_EQ(d.framework, "llamacpp-vulkan");
  EXPECT_EQ(d.model, "tiny");
  EXPECT_EQ(d.served_model, "tiny");
  EXPECT_EQ(d.port, port);
  EXPECT_EQ(d.pid, argv["pid"].get<uint32_t>());
  EXPECT_EQ(d.base_url, origin + "/v1");
  EXPECT_GT(d.started_at, 0u);
  EXPECT_EQ(d.log_file, log_file().string());
  EXPECT_TRUE(running(d.pid));
  EXPECT_EQ(result.verify.reply, "我是一个用于测试的小模型。");
  EXPECT_EQ(result.verify.completion_tokens, 12u);
  EXPECT_EQ(result.verify.tokens_per_second, 42.5);

  // state.json holds the deployment with the eight keys of a deployment made here.
  const auto doc = nlohmann::ordered_json::parse(slurp(home() / "state.json"));
  ASSERT_EQ(doc["deployments"].size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : doc["deployments"][0].items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("framework", "model", "served_model", "port", "pid", "base_url",
                                "started_at", "log_file"));
  EXPECT_EQ(doc["deployments"][0]["pid"], d.pid);
}

// The server is recorded as soon as its process exists: a deploy that ends while the server
// loads (Ctrl-C, the end of the service) or verifies leaves it recorded, and status lists it as
// not answering. After the test chat the record is written again with the time of its end.
TEST_F(LlamaCppDeploy, TheServerIsRecordedAsSoonAsItsProcessExists) {
  if (testing::under_wine()) GTEST_SKIP() << testing::kNoPortOwner;
  script_servers({{"loading_polls", 10}});  // more than the listing's probes within its limit
  std::optional<State> while_loading, while_verifying;
  std::vector<DeploymentStatus> listed;
  clock_.on_sleep = [&](Clock::Duration d) {
    if (while_loading || d != verify::kPollEvery) return;
    while_loading = State::load(config_);
    fakes::StartedClock listing_clock{fakes_};
    listed = deploy::status(context(listing_clock));
  };
  sink_ = [&](Event e) {
    if (e == Event::step("验证推理")) while_verifying = State::load(config_);
    events_.push_back(std::move(e));
  };

  const DeployResult result = run();

  ASSERT_TRUE(while_loading && while_verifying);
  for (const State* seen : {&*while_loading, &*while_verifying}) {
    ASSERT_EQ(seen->deployments.size(), 1u);
    Deployment early = seen->deployments[0];
    EXPECT_LE(early.started_at, result.deployment.started_at);
    early.started_at = result.deployment.started_at;
    EXPECT_EQ(early.to_compact(), result.deployment.to_compact());
  }
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].deployment.pid, result.deployment.pid);
  EXPECT_FALSE(listed[0].running);
  const State state = State::load(config_);
  ASSERT_EQ(state.deployments.size(), 1u);
  EXPECT_EQ(state.deployments[0].to_compact(), result.deployment.to_compact());
}

TEST_F(LlamaCppDeploy, ASecondDeployEndsTheFirstServerAndTakesItsPort) {
  if (testing::under_wine()) GTEST_SKIP() << testing::kNoPortOwner;
  const DeployResult first = run();
  events_.clear();
  const size_t package_requests = releases_.request_count();

  const DeployResult second = run();

  EXPECT_THAT(
      narrative(),
      ElementsAre("step 下载模型 Tiny Model", "log 模型 已存在且校验通过，跳过下载",
                  "step 启动 llama-server（端口 " + std::to_string(first.deployment.port) + "）",
                  "step 验证推理"));
  EXPECT_EQ(releases_.request_count(), package_requests);
  EXPECT_TRUE(eventually([&] { return !running(first.deployment.pid); }));
  EXPECT_EQ(second.deployment.port, first.deployment.port);
  EXPECT_NE(second.deployment.pid, first.deployment.pid);
  EXPECT_TRUE(running(second.deployment.pid));
  const State state = State::load(config_);
  ASSERT_EQ(state.deployments.size(), 1u);
  EXPECT_EQ(state.deployments[0].pid, second.deployment.pid);
}

TEST_F(LlamaCppDeploy, APortThatStaysBusyAfterTheEndIsWaitedForThenPassedOver) {
  if (testing::under_wine()) GTEST_SKIP() << testing::kNoPortOwner;
  const DeployResult first = run();
  // The record names a port that something else holds: the path waits 20 checks for it, then
  // searches from there.
  const uint16_t busy = process::find_free_port(static_cast<uint16_t>(base_port_ + 5));
  std::optional<testing::HeldPort> holder = testing::HeldPort::try_hold(busy);
  ASSERT_TRUE(holder);
  State seeded;
  Deployment moved = first.deployment;  // the first server, recorded on the busy port
  moved.port = busy;
  seeded.add_deployment(moved);
  State::save(config_, seeded);
  int port_pauses = 0;
  clock_.on_sleep = [&](Clock::Duration d) { port_pauses += d == kPortCheckPause; };

  const DeployResult second = run();
  holder.reset();

  EXPECT_TRUE(eventually([&] { return !running(first.deployment.pid); }));
  EXPECT_EQ(port_pauses, kPortChecks);
  EXPECT_GT(second.deployment.port, busy);
}

TEST_F(LlamaCppDeploy, EndsOnlyItsOwnServerOfTheSameVariant) {
  if (testing::under_wine()) GTEST_SKIP() << testing::kNoPortOwner;
  // The recorded pid of this variant belongs to another program now, and a cpu server runs
  // beside it: neither is touched, the stale record goes, its port is still preferred.
  const uint32_t stranger = start_other();
  const uint32_t cpu_server = start_other();
  const uint16_t old_port = process::find_free_port(static_cast<uint16_t>(base_port_ + 10));
  State seeded;
  seeded.add_deployment(record("llamacpp-cpu", cpu_server, base_port_));
  seeded.add_deployment(record("llamacpp-vulkan", stranger, old_port));
  State::save(config_, seeded);

  const DeployResult result = run();

  EXPECT_EQ(result.deployment.port, old_port);
  EXPECT_TRUE(running(stranger));
  EXPECT_TRUE(running(cpu_server));
  const State state = State::load(config_);
  ASSERT_EQ(state.deployments.size(), 2u);
  EXPECT_EQ(state.deployments[0].framework, "llamacpp-cpu");
  EXPECT_EQ(state.deployments[0].pid, cpu_server);
  EXPECT_EQ(state.deployments[1].pid, result.deployment.pid);
}

TEST_F(LlamaCppDeploy, KeepsWhatOthersRecordDuringTheReadinessWait) {
  if (testing::under_wine()) GTEST_SKIP() << testing::kNoPortOwner;
  script_servers({{"loading_polls", 2}});
  bool added = false;
  clock_.on_sleep = [&](Clock::Duration d) {
    if (added || d != verify::kPollEvery) return;
    added = true;
    state::update(config_, [](State& s) { s.add_deployment(record("quillox", 0, 13405)); });
  };

  const DeployResult result = run();

  ASSERT_TRUE(added);
  const State state = State::load(config_);
  ASSERT_EQ(state.deployments.size(), 2u);
  EXPECT_EQ(state.deployments[0].framework, "quillox");
  EXPECT_EQ(state.deployments[1].pid, result.deployment.pid);
}

TEST_F(LlamaCppDeploy, ReplacesAStaleInstallFolderAndALeftoverUnpackFolder) {
  if (testing::under_wine()) GTEST_SKIP() << testing::kNoPortOwner;
  fs::create_directories(install_dir());
  std::ofstream(install_dir() / "half-moved.dll") << "x";
  fs::create_directories(home() / "llamacpp" / "b9" / "vulkan.tmp");
  std::ofstream(home() / "llamacpp" / "b9" / "vulkan.tmp" / "old.txt") << "x";

  run();

  EXPECT_TRUE(fs::is_regular_file(install_dir() / paths::exe_name("llama-server")));
  EXPECT_FALSE(fs::exists(install_dir() / "half-moved.dll"));
  EXPECT_FALSE(fs::exists(home() / "llamacpp" / "b9" / "vulkan.tmp"));
}

TEST_F(LlamaCppDeploy, AModelInASubFolderOfItsRepositoryKeepsThatFolderLocally) {
  if (testing::under_wine()) GTEST_SKIP() << testing::kNoPortOwner;
  models_.add_file("/org/tiny-GGUF/resolve/main/Q4_K_M/tiny.gguf", model_bytes_);
  tiny_.gguf->file = "Q4_K_M/tiny.gguf";

  run();

  const fs::path model_file = home() / "models" / "gguf" / "Q4_K_M" / "tiny.gguf";
  EXPECT_EQ(slurp(model_file), model_bytes_);
  EXPECT_EQ(last_start()["args"][1], model_file.string());
  EXPECT_EQ(models_.requests().back().path, "/org/tiny-GGUF/resolve/main/Q4_K_M/tiny.gguf");
}

TEST_F(LlamaCppDeploy, StartsAnInstalledProgramWithoutFetchingThePackage) {
  if (testing::under_wine()) GTEST_SKIP() << testing::kNoPortOwner;
  run();
  fs::remove(home() / "cache" / "llama-b9-bin-vulkan.zip");
  events_.clear();
  const size_t package_requests = releases_.request_count();

  run();

  EXPECT_EQ(narrative().front(), "step 下载模型 Tiny Model");
  EXPECT_EQ(releases_.request_count(), package_requests);
}

// A FIFO, or a link to /dev/zero, where the model file or the package file belongs fails the
// deploy at once, naming it: nothing waits on it or reads it without end, no model is fetched and
// no server started.
TEST_F(LlamaCppDeploy, AModelOrPackageFileThatIsNotARegularFileFailsTheDeployAtOnce) {
  const struct {
    std::string name;
    fs::path at;
    std::function<bool(const fs::path&)> make;  // false: this system cannot make it
  } cases[] = {
      {"a FIFO as the model file", home() / "models" / "gguf" / "tiny.gguf",
       [](const fs::path& p) { return testing::make_fifo(p); }},
      {"a link to /dev/zero as the package file", home() / "cache" / "llama-b9-bin-vulkan.zip",
       [](const fs::path& p) { return testing::make_symlink("/dev/zero", p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home());
    fs::create_directories(c.at.parent_path());
    if (!c.make(c.at)) continue;
    const size_t model_requests = models_.request_count();

    const Error e = error_of([&] { run(); });

    EXPECT_EQ(e.joined(), "读取 " + c.at.string() + ": 不是普通文件");
    EXPECT_EQ(models_.request_count(), model_requests);
    EXPECT_TRUE(starts().empty());
  }
}

// Every failure: its exact text, and state.json as it was, except that a server that came up and
// still runs after a later step failed stays recorded beside the other entries (stop ends it).
class LlamaCppFailures : public LlamaCppDeploy {
 public:
  // Set by a case whose preparation this system cannot make, or whose course it cannot follow
  // (support/system.hpp): it is passed over.
  bool not_here = false;
  using LlamaCppDeploy::clock_;
  using LlamaCppDeploy::dir_;
  using LlamaCppDeploy::home;
  using LlamaCppDeploy::install_dir;
  using LlamaCppDeploy::log_file;
  using LlamaCppDeploy::plan_;
  using LlamaCppDeploy::releases_;
  using LlamaCppDeploy::script_servers;
  using LlamaCppDeploy::tiny_;
  using LlamaCppDeploy::write_package;
  std::string port_text() const { return std::to_string(base_port_); }
};

struct FailureCase {
  std::string name;
  std::function<void(LlamaCppFailures&)> prepare;
  std::string variant = "vulkan";
  std::optional<uint16_t> port;
  std::function<std::string(LlamaCppFailures&)> expected;  // the joined error
  bool fetches = true;                                     // whether the hosts are asked at all
};

TEST_F(LlamaCppFailures, FailWithTheirTextsAndLeaveARunningServerRecorded) {
  std::vector<FailureCase> cases = {
      {"no gguf", [](auto& t) { t.tiny_.gguf.reset(); }, "vulkan", std::nullopt,
       [](auto&) { return "这个模型暂不支持 llama.cpp 路径"; }, false},
      {"unknown variant, even when installed",
       [](auto& t) {
         fs::create_directories(t.home() / "llamacpp" / "b9" / "rocm");
         std::ofstream(t.home() / "llamacpp" / "b9" / "rocm" / paths::exe_name("llama-server"))
             << "x";
       },
       "rocm", std::nullopt, [](auto&) { return "方案里没有 llama.cpp rocm 包"; }, false},
      {"model file above its repository", [](auto& t) { t.tiny_.gguf->file = "q/../../tiny.gguf"; },
       "vulkan", std::nullopt,
       [](auto&) { return "方案里的模型文件名不是仓库里的相对路径：q/../../tiny.gguf"; }, false},
      {"version that is a path", [](auto& t) { t.plan_.llamacpp.version = "b9/../.."; }, "vulkan",
       std::nullopt, [](auto&) { return "方案里的llama.cpp 版本不是单个文件名：b9/../.."; }, false},
      {"package file name with a drive",
       [](auto& t) { t.plan_.llamacpp.windows_x64["vulkan"].url = "https://r.test/C:pkg.zip"; },
       "vulkan", std::nullopt, [](auto&) { return "方案里的包文件名不是单个文件名：C:pkg.zip"; },
       false},
      {"zip without the program",
       [](auto& t) {
         t.write_package("empty.zip", false);
         t.releases_.add_file_from_disk(kPackagePath, t.dir_.path() / "empty.zip");
         t.plan_.llamacpp.windows_x64["vulkan"].sha256 =
             Sha256::hex_of(slurp(t.dir_.path() / "empty.zip"));
       },
       "vulkan", std::nullopt,
       [](auto&) { return "压缩包里没有 " + paths::exe_name("llama-server"); }},
      {"port 0", [](auto&) {}, "vulkan", uint16_t{0}, [](auto&) { return "找不到可用端口"; }},
      {"never ready",
       [](auto& t) {
         t.script_servers({{"routes", {{"/health", {{"always", {{"status", 503}}}}}}}});
         // The 600 s wait in a few polls. Under wine the owner of the port stays unknown as well
         // (kNoPortOwner), which alone would keep the server from counting as ready.
         t.clock_.on_sleep = [&t](Clock::Duration) { t.clock_.advance(std::chrono::seconds(100)); };
       },
       "vulkan", std::nullopt,
       [](auto& t) {
         const std::string port = t.port_text();
         return "llama-server 没有起来，日志：" + t.log_file().string() +
                ": 600 秒内服务未就绪：http://127.0.0.1:" + port +
                "/health: 日志末尾：\nbuild: 9821 (fake) with cc for x86_64-linux-gnu\n"
                "main: HTTP server is listening, hostname: 127.0.0.1, port: " +
                port + "\nmain: server is listening on http://127.0.0.1:" + port;
       }},
      {"test chat error",
       [](auto& t) {
         const nlohmann::json failure = {
             {"status", 500},
             {"body",
              {{"error", {{"code", 500}, {"message", "fake failure"}, {"type", "server_error"}}}}}};
         t.script_servers({{"routes", {{"/v1/chat/completions", {{"always", failure}}}}}});
         // The server is ready only once it is seen to listen on its port (kNoPortOwner).
         t.not_here = testing::under_wine();
       },
       "vulkan", std::nullopt,
       [](auto&) {
         return std::string("推理请求失败 HTTP 500 Internal Server Error：") +
                R"({"error":{"code":500,"message":"fake failure","type":"server_error"}})";
       }},
  };
  // A data home, or a folder in it, that another user could have written to or that leads
  // elsewhere: nothing is fetched into it, nothing started from it.
  const auto refused = [](const fs::path& folder) {
    return [folder](LlamaCppFailures& t) {
      return (folder.empty() ? t.home() : t.home() / folder).string() + " 不是当前用户独占的文件夹";
    };
  };
  cases.push_back(
      {"a home others may write to",
       [](auto& t) { t.not_here = !testing::let_write(t.home(), testing::Others::everyone); },
       "vulkan", std::nullopt, refused(""), false});
  cases.push_back({"a logs folder that is a link",
                   [](auto& t) {
                     fs::create_directories(t.dir_.path() / "elsewhere");
                     t.not_here = !testing::make_symlink(t.dir_.path() / "elsewhere",
                                                         t.home() / "logs", true);
                   },
                   "vulkan", std::nullopt, refused("logs"), false});
  cases.push_back({"a version folder the group may write to",
                   [](auto& t) {
                     fs::create_directories(t.home() / "llamacpp" / "b9");
                     t.not_here =
                         !testing::let_write(t.home() / "llamacpp" / "b9", testing::Others::group);
                   },
                   "vulkan", std::nullopt, refused(fs::path("llamacpp") / "b9")});
  cases.push_back({"an installed program that is a link",
                   [](auto& t) {
                     fs::create_directories(t.install_dir());
                     t.not_here = !testing::make_symlink(
                         "/bin/true", t.install_dir() / paths::exe_name("llama-server"));
                   },
                   "vulkan", std::nullopt,
                   [](auto& t) {
                     return "启动失败：" +
                            (t.install_dir() / paths::exe_name("llama-server")).string() +
                            ": 是链接，不会跟随";
                   }});
  cases.push_back({"a home of another user",
                   [](auto& t) { t.not_here = !testing::give_to_another_user(t.home()); }, "vulkan",
                   std::nullopt, refused(""), false});
  const Plan plan = plan_;
  const Model tiny = tiny_;
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    plan_ = plan;
    tiny_ = tiny;
    clock_.on_sleep = nullptr;
    script_servers(nlohmann::json::object());
    releases_.add_file_from_disk(kPackagePath, dir_.path() / "pkg.zip");
    fs::remove_all(home());
    State seeded;
    seeded.add_deployment(record("quillox", 0, 13405));
    State::save(config_, seeded);
    const std::string state_before = slurp(home() / "state.json");
    const size_t requests_before = releases_.request_count() + models_.request_count();
    const size_t starts_before = starts().size();
    not_here = false;
    c.prepare(*this);
    if (not_here) continue;
    events_.clear();

    const Error e = error_of([&] { deploy(fake_time(), plan_, tiny_, c.variant, c.port, sink_); });

    EXPECT_EQ(e.joined(), c.expected(*this));
    if (starts().size() > starts_before) {
      const uint32_t pid = last_start()["pid"].get<uint32_t>();
      EXPECT_TRUE(running(pid));
      const State after = State::load(config_);
      ASSERT_EQ(after.deployments.size(), 2u);
      EXPECT_EQ(after.deployments[0].framework, "quillox");
      const Deployment& ours = after.deployments[1];
      EXPECT_EQ(ours.framework, "llamacpp-vulkan");
      EXPECT_EQ(ours.model, "tiny");
      EXPECT_EQ(ours.pid, pid);
      EXPECT_EQ(ours.port, base_port_);
      EXPECT_EQ(ours.base_url, "http://127.0.0.1:" + port_text() + "/v1");
      EXPECT_EQ(ours.log_file, log_file().string());
      EXPECT_EQ(deploy::stop(fake_time(), "llamacpp-vulkan"),
                std::vector<std::string>{"llamacpp-vulkan"});
      EXPECT_TRUE(eventually([&] { return !running(pid); }));
    }
    EXPECT_EQ(slurp(home() / "state.json"), state_before);
    const bool fetched = releases_.request_count() + models_.request_count() > requests_before;
    EXPECT_EQ(fetched, c.fetches);
    if (!c.fetches) {
      // Nothing was written: the home holds state.json (and its lock) alone, besides the test's
      // own preparation.
      EXPECT_FALSE(fs::exists(home() / "cache"));
      EXPECT_FALSE(fs::exists(home() / "models"));
    }
    if (c.name == "zip without the program") {
      EXPECT_FALSE(fs::exists(install_dir()));
    }
  }
}

// A server that exits at once fails the wait within moments, with the real clock and the full
// 600 s limit (a wait that ran to its limit would outlast the test's time-out).
TEST_F(LlamaCppDeploy, AServerThatExitsAtOnceFailsTheWaitAtOnce) {
  script_servers({{"start", {{"exit", 1}}}});

  const Error e = error_of(
      [&] { deploy(context(system_clock()), plan_, tiny_, "vulkan", std::nullopt, sink_); });

  const uint32_t pid = last_start()["pid"].get<uint32_t>();
  EXPECT_EQ(e.message(), "llama-server 没有起来，日志：" + log_file().string());
  EXPECT_THAT(e.causes(),
              ElementsAre("llama-server 已退出（进程 " + std::to_string(pid) + "）",
                          "日志末尾：\nbuild: 9821 (fake) with cc for x86_64-linux-gnu\n"
                          "llama_model_load: error loading model: invalid magic characters\n"
                          "main: exiting due to model loading error"));
  EXPECT_TRUE(State::load(config_).deployments.empty());  // its record went with it
}

// Another program already answers /health and chat on the port asked for: ours cannot bind it
// and exits, those answers never pass for its own, and its record goes with it.
TEST_F(LlamaCppDeploy, AnswersFromAnotherListenerOfThePortDoNotCount) {
  fakes::ChatModel other;
  other.set_reply("/health", {200, R"({"status":"ok"})"});
  const auto port = static_cast<uint16_t>(other.port());

  const Error e = error_of([&] { run(port); });

  const uint32_t pid = last_start()["pid"].get<uint32_t>();
  const std::string port_text = std::to_string(port);
  EXPECT_EQ(e.message(), "llama-server 没有起来，日志：" + log_file().string());
  EXPECT_THAT(e.causes(),
              ElementsAre("llama-server 已退出（进程 " + std::to_string(pid) + "）",
                          "日志末尾：\nbuild: 9821 (fake) with cc for x86_64-linux-gnu\n"
                          "start: couldn't bind HTTP server socket, hostname: 127.0.0.1, port: " +
                              port_text));
  EXPECT_TRUE(other.calls_to("/v1/chat/completions").empty());
  EXPECT_TRUE(State::load(config_).deployments.empty());
}

// Our server is gone by the time its test chat is answered, by another program that took over
// the port: the answer does not count, and the record of ours goes with it.
TEST_F(LlamaCppDeploy, ATestChatAnsweredAfterTheServerDiedDoesNotCount) {
  if (testing::under_wine()) GTEST_SKIP() << testing::kNoPortOwner;
  uint32_t ours = 0, impostor = 0;
  sink_ = [&](Event e) {
    if (e.type == Event::Type::step && e.text == "验证推理") {
      ours = last_start()["pid"].get<uint32_t>();
      testing::kill_process(ours);
      ASSERT_TRUE(eventually(
          [&] { return !running(ours) && process::find_free_port(base_port_) == base_port_; }));
      script_servers({{"loading_polls", 0}});
      impostor = process::spawn_detached(fakes::program_file("fake_llama_server"),
                                         {"-m", (home() / "models" / "gguf" / "tiny.gguf").string(),
                                          "--port", std::to_string(base_port_)},
                                         dir_.path(), {}, dir_.path() / "impostor.log");
      ASSERT_TRUE(eventually([&] {
        const auto owner = process::port_owner(base_port_);
        return owner && owner->pid == impostor;
      }));
    }
    events_.push_back(std::move(e));
  };

  const Error e = error_of([&] { run(); });

  EXPECT_EQ(e.joined(), "llama-server 已退出（进程 " + std::to_string(ours) + "）");
  EXPECT_EQ(fakes::request_lines(fakes_.at(base_port_).requests()),
            std::vector<std::string>{"POST /v1/chat/completions"});
  EXPECT_TRUE(running(impostor));
  EXPECT_TRUE(State::load(config_).deployments.empty());
}

// Two deploys of one variant at once: the second waits for the first to record its server, then
// ends that server as the previous one and records its own. No server is left without a record.
TEST_F(LlamaCppDeploy, ASecondDeployOfTheVariantWaitsForTheFirstToRecord) {
  if (testing::under_wine()) GTEST_SKIP() << testing::kNoPortOwner;
  script_servers({{"loading_polls", 2}});
  fakes::StartedClock second_clock{fakes_};
  std::atomic<bool> second_waits = false;
  second_clock.on_sleep = [&](Clock::Duration d) {
    if (d == deploy::kLockPoll) second_waits = true;
  };
  std::vector<Event> second_events;
  const ProgressSink second_sink = [&](Event e) { second_events.push_back(std::move(e)); };
  std::optional<DeployResult> second;
  std::string second_error;
  std::jthread second_deploy;
  // While the first waits for its server, the second starts and finds the framework held.
  clock_.on_sleep = [&](Clock::Duration d) {
    if (d != verify::kPollEvery || second_deploy.joinable()) return;
    second_deploy = std::jthread([&] {
      try {
        second = deploy(context(second_clock), plan_, tiny_, "vulkan", std::nullopt, second_sink);
      } catch (const Error& e) {
        second_error = e.joined();
      }
    });
    ASSERT_TRUE(eventually([&] { return second_waits.load(); }));
  };

  const DeployResult first = run();
  second_deploy.join();

  ASSERT_TRUE(second) << second_error;
  ASSERT_GE(second_events.size(), 2u);
  EXPECT_EQ(second_events[0], Event::log("另一个 llamacpp-vulkan 部署正在进行，等待它结束"));
  EXPECT_EQ(second_events[1], Event::step("下载模型 Tiny Model"));
  EXPECT_TRUE(eventually([&] { return !running(first.deployment.pid); }));
  EXPECT_TRUE(running(second->deployment.pid));
  EXPECT_EQ(second->deployment.port, first.deployment.port);
  const State state = State::load(config_);
  ASSERT_EQ(state.deployments.size(), 1u);
  EXPECT_EQ(state.deployments[0].pid, second->deployment.pid);
}

// Two first-time deploys of one variant at once: the second waits for the first before it looks at
// the install folder, then finds the package installed and goes on as any later deploy does. Both
// succeed; the package is fetched and unpacked once, no unpack folder stays, and one server runs
// with one record.
TEST_F(LlamaCppDeploy, TwoFirstTimeDeploysAtOnceInstallOnceAndLeaveOneServerAndOneRecord) {
  if (testing::under_wine()) GTEST_SKIP() << testing::kNoPortOwner;
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    deploy::stop(fake_time(), std::nullopt);
    fs::remove_all(home());
    // The first package request is held until the other deploy waits for the framework: by then
    // both have begun, and neither has installed anything.
    releases_.replace_script(
        {{"routes", {{kPackagePath, {{"replies", {{{"hold", "package"}}}}}}}}});
    const size_t package_requests = releases_.request_count();
    std::atomic<bool> one_waits = false;
    struct Run {
      explicit Run(const fakes::StartedFakes& fakes) : clock(fakes) {}
      fakes::StartedClock clock;
      std::vector<Event> events;
      std::optional<DeployResult> result;
      std::string error;
      std::jthread thread;
    };
    Run runs[2] = {Run(fakes_), Run(fakes_)};
    for (Run& r : runs) {
      r.clock.on_sleep = [&](Clock::Duration d) {
        if (d == deploy::kLockPoll) one_waits = true;
      };
      r.thread = std::jthread([&] {
        try {
          r.result = deploy(context(r.clock), plan_, tiny_, "vulkan", std::nullopt,
                            [&r](Event e) { r.events.push_back(std::move(e)); });
        } catch (const Error& e) {
          r.error = e.joined();
        }
      });
    }
    EXPECT_TRUE(eventually([&] { return one_waits.load(); }));
    releases_.release("package");
    for (Run& r : runs) r.thread.join();

    ASSERT_TRUE(runs[0].result) << runs[0].error;
    ASSERT_TRUE(runs[1].result) << runs[1].error;
    const Event waited = Event::log("另一个 llamacpp-vulkan 部署正在进行，等待它结束");
    const bool first_waited = runs[0].events.front() == waited;
    const Run& installer = runs[first_waited ? 1 : 0];
    const Run& waiter = runs[first_waited ? 0 : 1];
    EXPECT_EQ(installer.events.front(), Event::step("下载 llama.cpp b9 vulkan 包"));
    ASSERT_GE(waiter.events.size(), 2u);
    EXPECT_EQ(waiter.events[0], waited);
    EXPECT_EQ(waiter.events[1], Event::step("下载模型 Tiny Model"));
    EXPECT_EQ(releases_.request_count(), package_requests + 1);
    EXPECT_FALSE(fs::exists(home() / "llamacpp" / "b9" / "vulkan.tmp"));
    EXPECT_TRUE(eventually([&] { return !running(installer.result->deployment.pid); }));
    EXPECT_TRUE(running(waiter.result->deployment.pid));
    const State state = State::load(config_);
    ASSERT_EQ(state.deployments.size(), 1u);
    EXPECT_EQ(state.deployments[0].pid, waiter.result->deployment.pid);
  }
}

TEST_F(LlamaCppDeploy, WaitingForTheFrameworkEndsOnAStopRequest) {
  fs::create_directories(home());
  const os::FileLock held = os::FileLock::lock(home() / "llamacpp-vulkan.deploy.lock");
  std::stop_source stop;
  clock_.on_sleep = [&](Clock::Duration d) {
    if (d == deploy::kLockPoll) stop.request_stop();
  };

  const Error e = error_of([&] {
    deploy(fake_time().with_stop(stop.get_token()), plan_, tiny_, "vulkan", std::nullopt, sink_);
  });

  EXPECT_TRUE(e.is_cancelled());
  EXPECT_EQ(narrative().back(), "log 另一个 llamacpp-vulkan 部署正在进行，等待它结束");
  EXPECT_TRUE(starts().empty());
  EXPECT_FALSE(fs::exists(home() / "state.json"));
}

}  // namespace
}  // namespace pxk::deploy::llamacpp
