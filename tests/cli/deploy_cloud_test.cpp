// `pxk deploy` and `pxk cloud` against the fake Pexara Arena and the fake chat model: the login
// requirement, the progress lines, a failure with its diagnosis, and the online service's texts.
#include <gtest/gtest.h>

#include "cli/cloud.hpp"
#include "cli/deploy.hpp"
#include "common/error.hpp"
#include "core/settings.hpp"
#include "fakes/chat_model.hpp"
#include "support/arena_fixture.hpp"
#include "support/captured_output.hpp"
#include "support/error_of.hpp"
#include "support/run_pxk.hpp"

namespace pxk::cli {
namespace {

using nlohmann::json;
using testing::error_of;

// Feeds the sink one event of each kind and compares the whole of standard error. A step opens
// with a line break, a progress event starts with a carriage return so that it overwrites the
// previous one, and a log line is indented by two spaces and closed with a line break.
TEST(ProgressPrinter, OneWritePerEventInTheConsolesForm) {
  testing::CapturedOutput output;
  const deploy::ProgressSink sink = progress_printer(output);
  sink(deploy::Event::step("下载模型"));
  // 1,260,000 of 10,000,000 bytes shows as 1.3/10.0 MB and 13%: a megabyte is 10^6 bytes here, and
  // 12.6% is rounded. The three trailing spaces cover what is left of a longer line drawn before.
  sink(deploy::Event::make_progress({"a.gguf", 1'260'000, 10'000'000}));
  // A total of 0 means the size is unknown, so only the amount so far is printed, with no division
  // and no percentage.
  sink(deploy::Event::make_progress({"a.gguf", 2'000'000, 0}));
  sink(deploy::Event::log("完成\x1b"));
  sink(deploy::Event::log("列\t值\r覆盖"));  // a log line keeps its tabs, not a lone CR
  EXPECT_EQ(output.err_text,
            "\n▶ 下载模型\n\r  a.gguf: 1.3/10.0 MB (13%)   \r  a.gguf: 2.0 MB     完成\\x1b\n"
            "  列\t值\\r覆盖\n");
  // Progress stays off standard output, which is left for the command's result.
  EXPECT_EQ(output.out_text, "");
}

// Runs commands inside the test process, with `service` playing the online chat model and the
// Arena coming from the base fixture. Tests change `config` or sign in first and then call `run`,
// which builds its context afresh from that state.
class CloudAndDeploy : public testing::ArenaTest {
 protected:
  // "svc" is the model the plan names; a chat without a model of its own sends it. With
  // `with_cloud` false the plan has no online service at all.
  Plan plan(bool with_cloud = true) const {
    Plan p;
    if (with_cloud) p.cloud = CloudSpec{"pexara", "Pexara 云", service.base_url(), "", "svc"};
    return p;
  }
  // The command's outcome: its output, and its error text when it failed.
  template <class Command>
  std::string run(const Command& command, const Plan& p, testing::CapturedOutput& output,
                  bool json = false) {
    const Context context = testing::test_context(config, clock);
    try {
      // Only deploy reports failure through a return value, so `exit_code` changes for that
      // command alone. An empty string from `run` therefore means that nothing was thrown, not
      // that a deploy worked.
      if constexpr (std::is_same_v<Command, command::Deploy>) {
        exit_code = run_command(command, Invocation{context, p, json, output});
      } else {
        run_command(command, Invocation{context, p, json, output});
      }
      return "";
    } catch (const Error& e) {
      // Only the program's own error type becomes text; another exception passes through and fails
      // the test.
      return e.joined();
    }
  }
  void sign_in() { write_creds(creds_for(R"("token":")" + arena.token() + R"(")")); }

  fakes::ChatModel service;
  // Starts at -1 so that a later 1 can only have come from a deploy that returned.
  int exit_code = -1;
};

command::Cloud models() {
  return {cloud_command::Models{}};
}
command::Cloud chat(std::optional<std::string> model = std::nullopt) {
  return {cloud_command::Chat{"你好", std::move(model)}};
}

// The checks have an order: with neither an online model nor a key, the missing model is reported
// first.
TEST_F(CloudAndDeploy, CloudCommandsNeedAnOnlineModelThenAKey) {
  testing::CapturedOutput out;
  EXPECT_EQ(run(models(), plan(false), out), "方案里没有在线服务配置");
  EXPECT_EQ(run(chat(), plan(), out), "请先登录：pxk login");
  // A login token for a service that is not the Arena's own origin is not sent there.
  sign_in();
  Plan elsewhere = plan();
  elsewhere.cloud->base_url = "http://10.0.0.1:9/v1";
  EXPECT_EQ(run(models(), elsewhere, out), "请先登录：pxk login");
  EXPECT_EQ(out.out_text, "");
  // The refusals came before a request was made: the fake service was not called at all.
  EXPECT_TRUE(service.calls().empty());
}

TEST_F(CloudAndDeploy, ModelsListsTheIdsAndNamesItsFailures) {
  // This key is enough without a login; the last check of the test finds it as the bearer token.
  config.rc_key = "rc";
  struct Case {
    json reply;
    std::string out, error;
  };
  // Entries without an id, or with one that is not a string, are skipped, so four entries give
  // only "a" and "b". A body without "data" is an empty list, not an error. The hint to log in
  // again comes with 403 but not with 502.
  const Case cases[] = {
      {{{"body",
         {{"data", json::array({{{"id", "a"}}, json::object(), {{"id", 5}}, {{"id", "b"}}})}}}},
       "a\nb\n",
       ""},
      {{{"body", json::object()}}, "", ""},
      {{{"status", 403}}, "", "Pexara 云 拒绝访问（HTTP 403 Forbidden），请重新登录（pxk login）"},
      {{{"status", 502}}, "", "Pexara 云 返回 HTTP 502 Bad Gateway"},
  };
  for (const Case& c : cases) {
    // One reply is scripted right before each run, which keeps replies and cases in step.
    service.then_scripted("/v1/models", c.reply);
    testing::CapturedOutput out;
    EXPECT_EQ(run(models(), plan(), out), c.error);
    EXPECT_EQ(out.out_text, c.out);
  }
  EXPECT_EQ(service.calls_to("/v1/models")[0].header("Authorization"), "Bearer rc");
}

TEST_F(CloudAndDeploy, ChatPrintsTheTrimmedAnswerOrItsFailure) {
  config.rc_key = "rc";
  struct Case {
    std::optional<std::string> model;
    json reply;
    std::string out, error;
  };
  // The answer loses its outer white space and gains one line break. Inside it, "\r\n" survives
  // while a lone "\r" is written out visibly. White space alone counts as an empty reply and is an
  // error; an HTTP error carries the service's own message after the status.
  const Case cases[] = {
      {std::nullopt, {{"content", "\n\n 你好呀 \n"}}, "你好呀\n", ""},
      {"other", {{"content", "ok"}}, "ok\n", ""},
      // The answer as it is, tabs and line ends included; an escape sequence stays visible.
      {std::nullopt,
       {{"content", "名\t值\r\n\x1b[31m红\x1b[0m\rx"}},
       "名\t值\r\n\\x1b[31m红\\x1b[0m\\rx\n",
       ""},
      {std::nullopt, {{"content", " \n "}}, "", "Pexara 云 返回为空"},
      {std::nullopt,
       {{"status", 401}, {"body", {{"error", {{"message", "bad key"}}}}}},
       "",
       "Pexara 云 返回 HTTP 401 Unauthorized：bad key"},
  };
  for (const Case& c : cases) {
    service.then_scripted("/v1/chat/completions", c.reply);
    testing::CapturedOutput out;
    EXPECT_EQ(run(chat(c.model), plan(), out), c.error);
    EXPECT_EQ(out.out_text, c.out);
  }
  // Requests are in the order of the cases: the first had no model and falls back to "svc", the
  // second asked for "other".
  const auto sent = service.calls_to("/v1/chat/completions");
  EXPECT_EQ(
      sent[0].body,
      R"({"max_tokens":800,"messages":[{"content":"你好","role":"user"}],"model":"svc","stream":false,"temperature":0.2})");
  EXPECT_EQ(json::parse(sent[1].body)["model"], "other");
}

TEST_F(CloudAndDeploy, DeployNeedsALoginBeforeAnything) {
  testing::CapturedOutput out;
  // The missing login is thrown as an error and not returned as an exit code, before a single
  // progress line is written.
  EXPECT_EQ(run(command::Deploy{"quillox", "m", "vulkan", std::nullopt}, plan(), out),
            "请先登录：运行 pxk login，在浏览器里用 GitHub 登录 Pexara Arena");
  EXPECT_EQ(out.out_text + out.err_text, "");
}

TEST_F(CloudAndDeploy, AFailedDeployPrintsTheFailureAndItsDiagnosis) {
  sign_in();
  const command::Deploy nope{"quillox", "nope", "vulkan", std::nullopt};
  Plan p = plan(false);
  // The framework is known to the plan but no model is added, so the lookup of "nope" is what
  // fails.
  p.frameworks.push_back({"quillox", "Quillox", "", "supported", true, true});
  // No chat model: the diagnosis says why it could not be had.
  testing::CapturedOutput first;
  // JSON output is on, yet the failure is still plain text on standard error and standard output
  // stays empty.
  EXPECT_EQ(run(nope, p, first, true), "");
  EXPECT_EQ(exit_code, 1);
  EXPECT_EQ(first.out_text, "");
  EXPECT_EQ(first.err_text,
            "\n\n❌ 部署失败：没有模型 "
            "nope\n\n正在请在线模型分析原因……\n（未能在线分析：方案里没有在线模型配置）\n");

  // Saved under the same config that `run` uses, so the second deploy finds a chat model and
  // prints its answer in place of the reason.
  Settings settings;
  settings.agent_llm = AgentLlm{service.base_url(), "", "own"};
  Settings::save(config, settings);
  service.then_scripted("/v1/chat/completions", {{"content", "模型名写错了。"}});
  testing::CapturedOutput second;
  EXPECT_EQ(run(nope, p, second), "");
  EXPECT_EQ(exit_code, 1);
  EXPECT_EQ(second.out_text, "");
  EXPECT_EQ(second.err_text,
            "\n\n❌ 部署失败：没有模型 nope\n\n正在请在线模型分析原因……\n\n模型名写错了。\n");
  // The second message is the user's, holding the request as JSON. The list of steps is empty
  // because the deploy failed before its first step, and the port is null because none was given.
  const std::string user =
      json::parse(service.calls_to("/v1/chat/completions").at(0).body)["messages"][1]["content"];
  EXPECT_NE(
      user.find("\n部署请求：{\"backend\":\"vulkan\",\"framework\":\"quillox\",\"model\":\"nope\","
                "\"port\":null}\n执行步骤：\n\n错误：没有模型 nope\n"),
      std::string::npos)
      << user;
}

// Runs the real executable, to show that the code returned by the deploy becomes the exit status
// of the process. The framework is left to the parser's default.
TEST_F(CloudAndDeploy, TheProgramExitsWithOneAfterAFailedDeploy) {
  sign_in();
  Settings settings;
  settings.agent_llm = AgentLlm{service.base_url(), "", "own"};
  Settings::save(config, settings);
  service.set_scripted("/v1/chat/completions", {{"content", "换一个模型。"}});
  const testing::Outcome o =
      testing::run_pxk({"--json", "deploy", "--model", "nope"},
                       {{"PXK_HOME", (dir.path() / "home").string()},
                        {"PEXARA_ARENA_AGENT_URL", arena.agent_url()},
                        {"PEXARA_ARENA_TOKEN", std::nullopt},
                        {"PXK_RC_KEY", std::nullopt},
                        {"PEXARA_ARENA_CONFIG_DIR", config.creds_path.parent_path().string()}},
                       dir.path());
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "\n\n❌ 部署失败：没有模型 nope\n\n正在请在线模型分析原因……\n\n换一个模型。\n");
}

}  // namespace
}  // namespace pxk::cli
