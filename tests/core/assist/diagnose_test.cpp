// The diagnosis of a failed deploy against the fake chat model: what it sends, to whom, and what
// comes back.
#include "core/assist/diagnose.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/text.hpp"
#include "core/settings.hpp"
#include "fakes/chat_model.hpp"
#include "support/error_of.hpp"
#include "support/servers.hpp"

namespace pxk::assist {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A second copy of the prompt, kept apart from kDiagnosisPrompt. Any change to the wording must be
// made in both places, or ThePromptIsExact fails; the request test compares the system message
// with this copy too.
const std::string kPrompt =
    "你是 Pexara 部署助手的排障模块。用户在本机（Windows 或 Linux，见硬件信息里的系统）上用本程序部署本地大模型时失败了。根据给出的硬件、部署请求、执行步骤、错误信息和日志末尾，用简体中文回答：1) 最可能的原因（一两句，指出依据）；2) 用户可以做的处理步骤（编号，最多 5 步，具体可操作）；3) 是否建议改用其他部署方式或先用云端模型。不确定就直说不确定，不要编造路径、命令或版本号。总字数 300 字以内。";

const json kRequest = json::parse(R"({"backend":"vulkan","framework":"quillox","model":"m","port":null})");

hardware::HardwareProfile linux_profile() {
  hardware::HardwareProfile p;
  p.os = "Linux";
  p.cpu_cores = 8;
  return p;
}

// Gives each test a home of its own, a fake chat model and a probe that counts its calls. home_
// must stay declared above config_, because the constructor builds config_ from home_.config() and
// members are initialised in the order of declaration.
class Diagnose : public ::testing::Test {
 protected:
  Diagnose() : config_(home_.config()) {
    probe_ = [this](const Config&) {
      ++probes_;
      return linux_profile();
    };
  }

  // Saves an own chat model that points at the fake server. An empty key is a valid choice and
  // stands for an endpoint that needs none.
  void own_model(const std::string& key) {
    Settings settings;
    settings.agent_llm = AgentLlm{model_.base_url(), key, "own-model"};
    Settings::save(config_, settings);
  }
  // Uses the same server address as own_model(), so a request shows which source was chosen by its
  // model name, its key and its extra fields, not by where it arrived.
  Plan plan_with_cloud() const {
    Plan plan;
    plan.cloud = CloudSpec{"p", "Pexara Arena", model_.base_url(), "", "service-model"};
    return plan;
  }
  // The last field is the time the deploy began, which decides whether a log belongs to it. A log
  // one hour older is left out, while the masking test expects a log written just before this call
  // to be used.
  DeployFailure failure(std::vector<deploy::Event> events = {}) const {
    return {kRequest, std::move(events), "下载失败: 连接被拒绝", fs::file_time_type::clock::now()};
  }
  std::string run(const Plan& plan, const DeployFailure& f) {
    return diagnose(testing::test_context(config_), plan, f, probe_);
  }
  void write_log(const std::string& name, const std::string& text,
                 std::optional<fs::file_time_type> written = std::nullopt) const {
    fs::create_directories(home_.home() / "logs");
    // The unnamed stream is closed at the end of this statement. That has to happen before
    // last_write_time below, since a later flush would set the time to now again.
    std::ofstream(home_.home() / "logs" / name) << text;
    if (written) fs::last_write_time(home_.home() / "logs" / name, *written);
  }

  testing::TestHome home_;
  Config config_;
  fakes::ChatModel model_;
  HardwareProbe probe_;
  int probes_ = 0;
};

TEST_F(Diagnose, ThePromptIsExact) {
  EXPECT_EQ(kDiagnosisPrompt, kPrompt);
  // Bytes and characters are checked apart: 176 characters of three bytes and 39 of one byte give
  // 528 + 39 = 567 bytes and 215 characters.
  EXPECT_EQ(kDiagnosisPrompt.size(), 567u);
  EXPECT_EQ(text::char_count(kDiagnosisPrompt), 215u);
}

TEST_F(Diagnose, TheRequestOfEachSourceAndTheAnswerTrimmed) {
  struct Case {
    std::string own_key;  // none: the service's model with PXK_RC_KEY
    bool own;
    std::string model, authorization;
    bool template_kwargs;
  };
  const Case cases[] = {{"", true, "own-model", "", false},
                        {"sk-own", true, "own-model", "Bearer sk-own", false},
                        {"", false, "service-model", "Bearer rc", true}};
  for (const Case& c : cases) {
    // Set for every case, so the first two also show that the own model wins over this key. With
    // an empty own key the header stays empty and "rc" is not used in its place.
    config_.rc_key = "rc";
    // Settings saved by an earlier case stay on disk. Without this removal the third case would
    // still find the own model and never reach the service's.
    fs::remove(home_.home() / "settings.json");
    if (c.own) own_model(c.own_key);
    model_.then_scripted("/v1/chat/completions", {{"content", "\n  可能是网络问题。 \n"}});
    EXPECT_EQ(run(plan_with_cloud(), failure()), "可能是网络问题。");

    // The calls pile up over the loop, so the last one belongs to this case.
    const auto call = model_.calls_to("/v1/chat/completions").back();
    json expected = {{"max_tokens", 800},
                     {"messages",
                      {{{"content", kPrompt}, {"role", "system"}},
                       {{"content", json::parse(call.body)["messages"][1]["content"]},
                        {"role", "user"}}}},
                     {"model", c.model},
                     {"stream", false},
                     {"temperature", 0.2}};
    // Thinking is switched off just for the service's model. An own endpoint gets no such field.
    if (c.template_kwargs) expected["chat_template_kwargs"] = {{"enable_thinking", false}};
    // Sorted keys, compact: the body is exactly the sorted dump of its value.
    EXPECT_EQ(call.body, expected.dump()) << c.model;
    EXPECT_EQ(call.header("Authorization"), c.authorization) << c.model;
  }
}

TEST_F(Diagnose, TheUserMessageHoldsEveryPieceInOrder) {
  own_model("");
  model_.set_scripted("/v1/chat/completions", {{"content", "答"}});
  // Reads the second message of the latest request; the first one is the system prompt.
  const auto user_message = [&] {
    return json::parse(model_.calls_to("/v1/chat/completions").back().body)["messages"][1]
        ["content"]
            .get<std::string>();
  };
  const std::string hardware = hardware::to_json(linux_profile()).dump();

  // No step yet and no log: the steps line is blank, the log tail empty.
  run(Plan{}, failure());
  EXPECT_EQ(user_message(), "硬件：" + hardware +
                                "\n部署请求：{\"backend\":\"vulkan\",\"framework\":\"quillox\","
                                "\"model\":\"m\",\"port\":null}\n执行步骤：\n\n错误：下载失败: "
                                "连接被拒绝\n日志末尾：\n");

  // Steps and logs in order, progress left out; the newest log of this deploy, its last 60 lines.
  std::string log;
  for (int i = 1; i <= 70; ++i) log += "line " + std::to_string(i) + "\n";
  // An hour old, so it must lose to quilloxd.log even though both lie in the same folder.
  write_log("older.log", "an earlier server\n", fs::file_time_type::clock::now() - std::chrono::hours(1));
  const DeployFailure f = failure({deploy::Event::step("下载推理引擎"),
                                   deploy::Event::make_progress({"推理引擎", 5, 10}),
                                   deploy::Event::log("已下载 10 MB")});
  write_log("quilloxd.log", log);
  run(Plan{}, f);
  std::string tail;
  for (int i = 11; i <= 70; ++i) tail += (i > 11 ? "\n" : "") + std::string("line ") + std::to_string(i);
  EXPECT_EQ(user_message(), "硬件：" + hardware +
                                "\n部署请求：{\"backend\":\"vulkan\",\"framework\":\"quillox\","
                                "\"model\":\"m\",\"port\":null}\n执行步骤：\n下载推理引擎\n已下载 10 "
                                "MB\n错误：下载失败: 连接被拒绝\n日志末尾：\n" +
                                tail);
  // One probe for each of the two runs: the hardware is read anew every time and not kept from the
  // first.
  EXPECT_EQ(probes_, 2);
}

// Missing pieces must not stop the diagnosis. The labels stay in the message with nothing after
// them, and the request is still sent.
TEST_F(Diagnose, ALogFromBeforeTheDeployAndAFailingProbeLeaveTheirPiecesEmpty) {
  own_model("");
  model_.set_scripted("/v1/chat/completions", {{"content", "答"}});
  write_log("quilloxd.log", "an earlier run\n", fs::file_time_type::clock::now() - std::chrono::hours(1));
  // Replaces the counting probe of the fixture. The error must be swallowed inside diagnose(), or
  // run() below would throw and end the test.
  probe_ = [](const Config&) -> hardware::HardwareProfile { throw Error("探测失败"); };
  run(Plan{}, failure());
  const std::string user = json::parse(model_.calls().back().body)["messages"][1]["content"];
  EXPECT_TRUE(user.starts_with("硬件：\n部署请求：")) << user;
  EXPECT_TRUE(user.ends_with("\n日志末尾：\n")) << user;
}

TEST_F(Diagnose, TheErrorAndTheLogAreMaskedWithNothingCut) {
  own_model("");
  model_.set_scripted("/v1/chat/completions", {{"content", "答"}});
  config_.user_name = "ops";
  // Far longer than any other text here, so that a limit on the length of a line or of the whole
  // log would show in the ends_with check.
  const std::string long_line(5000, 'x');
  // In the message the user name becomes <user>, "api_key=abc" as a whole becomes <redacted> and
  // the address becomes <ip>. The newline at the end is dropped.
  write_log("llamacpp-vulkan.log", long_line + " /home/ops/m.gguf api_key=abc 10.1.2.3\n");
  DeployFailure f = failure();
  f.error = "启动失败：/home/ops/llama-server: token=t";
  run(Plan{}, f);
  const std::string user = json::parse(model_.calls().back().body)["messages"][1]["content"];
  // The mask takes the name along with the value: "token=t" leaves just <redacted>.
  EXPECT_NE(user.find("错误：启动失败：/home/<user>/llama-server: <redacted>\n"), std::string::npos);
  EXPECT_TRUE(user.ends_with("\n日志末尾：\n" + long_line + " /home/<user>/m.gguf <redacted> <ip>"))
      << user.substr(user.size() - 100);
  // The request is not masked: it holds nothing of the user's.
  EXPECT_NE(user.find("\"model\":\"m\""), std::string::npos);
}

TEST_F(Diagnose, Failures) {
  // No chat model at all: its error, no probe, no request.
  EXPECT_EQ(testing::error_of([&] { run(Plan{}, failure()); }).joined(), "方案里没有在线模型配置");
  EXPECT_EQ(testing::error_of([&] { run(plan_with_cloud(), failure()); }).joined(),
            "还没有登录 Pexara Arena");
  // Both errors above come from choosing the endpoint, which has to happen before the probe and
  // the request. A user without a model therefore waits for neither.
  EXPECT_EQ(probes_, 0);
  EXPECT_TRUE(model_.calls().empty());

  own_model("");
  // Blank text and null content both count as an empty answer. The message of an HTTP error is
  // cut: 400 letters go in and 300 come out.
  const std::pair<json, std::string> answers[] = {
      {{{"content", " \n\t "}}, "模型返回为空"},
      {{{"content", nullptr}}, "模型返回为空"},
      {{{"status", 400}, {"body", {{"error", {{"message", std::string(400, 'e')}}}}}},
       "本地 agent 模型返回 HTTP 400 Bad Request：" + std::string(300, 'e')},
  };
  for (const auto& [answer, text] : answers) {
    model_.then_scripted("/v1/chat/completions", answer);
    EXPECT_EQ(testing::error_of([&] { run(Plan{}, failure()); }).joined(), text) << answer.dump();
  }
}

}  // namespace
}  // namespace pxk::assist
