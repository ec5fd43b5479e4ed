// A successful `pxk deploy` on the llama.cpp path over the fakes (the release host, the model host
// with its own CA, the fake llama-server): the success report in text and in JSON.
#include <gtest/gtest.h>

#include "cli/deploy.hpp"
#include "core/deploy/stop.hpp"
#include "core/paths.hpp"
#include "core/sha256.hpp"
#include "fakes/fake_program.hpp"
#include "fakes/release_host.hpp"
#include "fakes/started_fakes.hpp"
#include "fakes/test_ca.hpp"
#include "fakes/zip_maker.hpp"
#include "support/arena_fixture.hpp"
#include "support/captured_output.hpp"
#include "support/port_block.hpp"
#include "support/system.hpp"
#include "support/no_port_owner.hpp"

namespace pxk::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kPackagePath =
    "/ggml-org/llama.cpp/releases/download/b9/llama-b9-bin-vulkan.zip";
constexpr const char* kModelPath = "/org/tiny-GGUF/resolve/main/tiny.gguf";

// Runs the deploy inside the test process, so the fakes are wired in through `config` and `plan_`
// and not through environment variables.
class DeploySuccess : public testing::ArenaTest {
 protected:
  // `ca_` is declared before `models_`, which takes its address, so it is built earlier and
  // destroyed later.
  DeploySuccess() : models_(&ca_) {
    write_creds(creds_for(R"("token":")" + arena.token() + R"(")"));
    // The model host is swapped for the fake one, and its certificate is accepted only through the
    // CA file set on the next line.
    config.hosts.hugging_face = "127.0.0.1:" + std::to_string(models_.port());
    config.net.ca_bundle = ca_.ca_file().string();
    const std::string model_bytes = "GGUF" + std::string(1000, 'x');
    models_.add_file(kModelPath, model_bytes);
    // `exe_name` gives the server the file name of the platform the test runs on, so the deploy
    // finds it in the package.
    fakes::write_zip(dir.path() / "pkg.zip",
                     {fakes::ZipEntry::folder("llama-b9/"),
                      fakes::ZipEntry::from_disk("llama-b9/" + paths::exe_name("llama-server"),
                                                 fakes::program_file("fake_llama_server"))});
    releases_.add_file_from_disk(kPackagePath, dir.path() / "pkg.zip");
    plan_.llamacpp.version = "b9";
    plan_.llamacpp.default_port = process::find_free_port(testing::own_port_block());
    plan_.llamacpp.windows_x64["vulkan"] = {
        releases_.url(kPackagePath), Sha256::hex_of(testing::slurp(dir.path() / "pkg.zip")), 1};
    plan_.frameworks = {{"llamacpp-vulkan", "llama.cpp", "", "supported", false, false}};
    Model tiny;
    tiny.id = "tiny";
    tiny.name = "Tiny Model";
    tiny.gguf = GgufFile{"huggingface", "org/tiny-GGUF", "tiny.gguf", Sha256::hex_of(model_bytes),
                         model_bytes.size()};
    plan_.models = {tiny};
  }
  // Stops what the deploys started, with no framework named. The destructor's body runs before the
  // members are destroyed, so the fakes still exist at that point.
  ~DeploySuccess() override { deploy::stop(testing::test_context(config), std::nullopt); }

  // Standard output of a deploy that must succeed; its progress went to standard error.
  std::string deploy_out(bool json) {
    testing::CapturedOutput output;
    const Context context = testing::test_context(config);
    EXPECT_EQ(run_command(command::Deploy{"llamacpp-vulkan", "tiny", "vulkan", std::nullopt},
                          Invocation{context, plan_, json, output}),
              0)
        << output.err_text;
    // Must hold for the second deploy of the test as well, in text and JSON mode alike.
    EXPECT_NE(output.err_text.find("\n▶ 下载模型 Tiny Model\n"), std::string::npos)
        << output.err_text;
    return output.out_text;
  }

  fakes::TestCa ca_;
  fakes::ReleaseHost releases_;
  fakes::ReleaseHost models_;
  fakes::StartedFakes fakes_{dir.path() / "fakes"};
  Plan plan_;
};

TEST_F(DeploySuccess, TheReportInTextAndInJson) {
  if (testing::under_wine()) GTEST_SKIP() << testing::kNoPortOwner;
  const std::string base_url =
      "http://127.0.0.1:" + std::to_string(plan_.llamacpp.default_port) + "/v1";
  // The reply and the speed of 42.5 tok/s come from the fake server, so the whole report can be
  // compared word for word.
  EXPECT_EQ(deploy_out(false), "\n\n✅ 部署完成\n  地址（OpenAI 兼容）：" + base_url +
                                   "\n  模型名：tiny\n  API Key：任意非空字符串\n  验证回复："
                                   "我是一个用于测试的小模型。\n  生成速度：42.5 tok/s\n");

  // A second deploy over the first one must report the same address, hence the same port.
  const std::string line = deploy_out(true);
  ASSERT_TRUE(line.ends_with("}\n")) << line;
  // The first line break is also the last character: the report is one line that a script can read
  // as a unit.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  const json report = json::parse(line);
  EXPECT_EQ(report["deployment"]["base_url"], base_url);
  // The elapsed seconds differ from run to run, so the measured value is copied into the expected
  // object. The other keys must still match exactly, and an extra key would fail.
  EXPECT_EQ(report["verify"],
            json::parse(R"({"completion_tokens":12,"reply":"我是一个用于测试的小模型。",)"
                        R"("seconds":)" +
                        report["verify"]["seconds"].dump() + R"(,"tokens_per_second":42.5})"));
  // Parsing hides the order of keys; this pins it in the raw text.
  EXPECT_TRUE(line.starts_with(R"({"deployment":{"base_url":")")) << line;
}

}  // namespace
}  // namespace pxk::cli
