// The `arena` subcommands against the fake Pexara Arena: the one-shot commands, the reply
// printer, and the interactive run loop with scripted turns and piped answers.
#include "cli/arena.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cli/arena_reply.hpp"
#include "common/error.hpp"
#include "core/arena/session_store.hpp"
#include "core/step_shell.hpp"
#include "support/arena_fixture.hpp"
#include "support/captured_output.hpp"
#include "support/error_of.hpp"
#include "support/files.hpp"
#include "support/run_pxk.hpp"
#include "support/system.hpp"

namespace pxk::cli {
namespace {

using nlohmann::json;
using testing::error_of;

// Drives the `arena` subcommands in process: each test scripts the fake's turns, pipes the user's
// answers as a string, and compares the captured output and the messages the fake received. One
// fixture holds the configuration and the fake, and a second builds on it for the run loop. Turns
// have to be scripted before the command that uses them. The fake's request log grows through a
// test, so indexes into it count from the test's first command. The printer tests skip the fake
// and hand a reply straight to the printer; the last run-loop test starts the real program
// instead.
command::Arena arena_of(ArenaCommands command) {
  return command::Arena{std::move(command)};
}

class ArenaCommandsTest : public testing::ArenaTest {
 protected:
  // Every test starts logged in; a test that needs the logged-out state resets the token itself.
  ArenaCommandsTest() { config.arena_token = arena.token(); }

  // Runs one arena subcommand on the real clock (steps run real processes) with `input` piped.
  testing::CapturedOutput run(const ArenaCommands& command, bool json = false,
                              const std::string& input = "") {
    // Context and plan are rebuilt from `config` on each call, so a test may change hosts or the
    // token between two runs.
    const Context context = testing::test_context(config);
    const Plan plan = Plan::builtin(config.hosts);
    testing::CapturedOutput output;
    // The stream ends after `input`, so a question beyond the last piped line meets the end of
    // input instead of blocking. With the default empty input that is the first question.
    std::istringstream in(input);
    run_command(arena_of(command), Invocation{context, plan, json, output, in});
    return output;
  }
  // Messages come in the order of arrival and include those of earlier runs in the same test.
  std::vector<json> sent_messages() const {
    std::vector<json> out;
    for (const auto& r : arena.requests_to("send_message"))
      out.push_back(r.json()["params"]["message"]);
    return out;
  }
};

// What the fake's own plan looks like when a turn names the kind and gives no data. The endpoint
// is printed as compact JSON on one line.
const char* const kPlanPrinted =
    "\n[会话 ctx-p｜completed｜pexararun.plan/v1]\n"
    "Pexara Arena 测试回复（plan）\n"
    "在本机部署 Qwen2.5 0.5B\n"
    "用 llama.cpp 在本机部署 Qwen2.5 0.5B（Q4_K_M）。\n"
    "\n  [s1] 检查显卡驱动\n"
    "      Get-CimInstance Win32_VideoController\n"
    "      期望：列出显卡\n"
    "\n  [s2] 部署模型\n"
    "      pxk deploy --framework llamacpp --model qwen2.5-0.5b\n"
    "      期望：服务已启动\n"
    "\n  端点：{\"base_url\":\"http://127.0.0.1:8080/v1\",\"model\":\"qwen2.5-0.5b\"}\n";

TEST_F(ArenaCommandsTest, StartPrintsThePlanOfANewSession) {
  if (testing::under_wine()) GTEST_SKIP() << testing::kNoPowerShell;  // the machine profile
  arena.add_turns({{{"action", "start"}, {"kind", "plan"}, {"context_id", "ctx-p"}}});
  const auto out = run(arena_command::Start{"部署一个小模型"});
  EXPECT_EQ(out.out_text, kPlanPrinted);
  EXPECT_EQ(out.err_text, "");
  const std::vector<json> sent = sent_messages();
  ASSERT_EQ(sent.size(), 1u);
  // A first message has no conversation to refer to, so both ids have to be absent, not empty.
  EXPECT_FALSE(sent[0].contains("contextId"));
  EXPECT_FALSE(sent[0].contains("taskId"));
  // The structured data is the last part of a message, so it is taken from the back.
  const json data = sent[0]["parts"].back()["data"];
  EXPECT_EQ(data["action"], "start");
  EXPECT_EQ(data["language"], "zh");
  EXPECT_EQ(data["need"], "部署一个小模型");
  EXPECT_EQ(data["state"]["client"]["executor"], step_shell::executor_name());
  EXPECT_EQ(data["state"]["log"].size(), 1u);
}

TEST_F(ArenaCommandsTest, JsonFormIsTheSessionSummary) {
  if (testing::under_wine()) GTEST_SKIP() << testing::kNoPowerShell;  // the machine profile
  // The second turn replaces the reply's parts with plain text. It carries no structured data,
  // which is what makes `result` null further down.
  arena.add_turns({{{"action", "ask"}, {"kind", "answer"}, {"context_id", "ctx-q"}},
                   {{"action", "ask"}, {"parts", json::array({{{"text", "只有文字"}}})}}});
  const auto out = run(arena_command::Ask{"Vulkan 行吗？"}, /*json=*/true);
  const json summary = json::parse(out.out_text);
  EXPECT_EQ(out.out_text.back(), '\n');
  EXPECT_EQ(summary["session_id"], "ctx-q");
  EXPECT_EQ(summary["state"], "completed");
  EXPECT_EQ(summary["summary"], "Pexara Arena 测试回复（answer）");
  EXPECT_EQ(summary["result"]["schema"], "pexararun.answer/v1");
  // The parsed object cannot show the order, since nlohmann's default `json` sorts its keys and
  // would put `result` first. The raw text is compared instead: 4 characters of brace, line end
  // and indent, 12 for the quoted key, 2 for the colon and space, and 2 for the opening quote and
  // `c` make 20.
  EXPECT_EQ(out.out_text.substr(0, 20), "{\n  \"session_id\": \"c") << "declared order";
  EXPECT_EQ(sent_messages()[0]["parts"].back()["data"]["question"], "Vulkan 行吗？");

  const json bare = json::parse(run(arena_command::Ask{"再问"}, true).out_text);
  EXPECT_EQ(bare["result"], nullptr);
}

TEST_F(ArenaCommandsTest, AnswerAndStatusUseTheStoredTask) {
  if (testing::under_wine()) GTEST_SKIP() << testing::kNoPowerShell;  // the machine profile
  arena.add_turns({{{"action", "start"}, {"kind", "need_info"}, {"context_id", "ctx-s"}},
                   {{"action", "answer"}, {"kind", "plan"}}});
  run(arena_command::Start{"部署"});
  // Before `::` only namespaces and types are looked up, so `arena::` reaches the namespace
  // although the fixture has a member `arena`. The task id is read back from the stored session,
  // because the fake chose it.
  const std::string task = arena::load_session(config, "ctx-s").value()["task_id"];
  run(arena_command::Answer{"ctx-s", "16 GB"});
  const std::vector<json> sent = sent_messages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["contextId"], "ctx-s");
  EXPECT_EQ(sent[1]["taskId"], task);

  // The status comes from one fresh `get_task` request. The header shows the plan's schema, so it
  // reflects the second turn and not the question before it.
  const auto status = run(arena_command::Status{"ctx-s"});
  EXPECT_EQ(arena.requests_to("get_task").size(), 1u);
  EXPECT_TRUE(status.out_text.starts_with("\n[会话 ctx-s｜completed｜pexararun.plan/v1]\n"));

  // All requests are counted here, not just messages, so that a login check sent before the
  // refusal would show up too.
  const size_t before = arena.requests().size();
  EXPECT_EQ(error_of([&] { run(arena_command::Status{"S"}); }).message(),
            "本机没有会话 S 的任务号");
  EXPECT_EQ(arena.requests().size(), before) << "nothing sent, not even the login check";
}

TEST_F(ArenaCommandsTest, ProfileNeedsALoginAndSendsNothing) {
  if (testing::under_wine()) GTEST_SKIP() << testing::kNoPowerShell;  // the machine profile
  const json profile = json::parse(run(arena_command::Profile{}).out_text);
  EXPECT_EQ(profile["client"]["executor"], step_shell::executor_name());
  EXPECT_TRUE(profile["deployments"].is_array());
  EXPECT_TRUE(arena.requests_to("send_message").empty());
  // The same command that just succeeded now fails, so the missing token is the only difference
  // between the two outcomes.
  config.arena_token.reset();
  EXPECT_EQ(error_of([&] { run(arena_command::Profile{}); }).message(),
            "请先登录：运行 pxk login，在浏览器里用 GitHub 登录 Pexara Arena");
}

// Each field below tests one reading rule. The title is not printed again because the text already
// contains it, and the text loses its outer spaces. The numeric summary and the note `3` are
// skipped. A question may be a string or an object with `question`; an object without it is shown
// as JSON but still numbered. In a command `\r\n` ends a line, and the final `\n` adds no empty
// one. The empty answer still prints its two line ends.
TEST(ArenaReplyPrinter, SkipsWhatItCannotReadAndEscapesControls) {
  arena::TaskReply reply;
  reply.context_id = "c";
  reply.state = "input_required";
  reply.text = "  标题 A 在这里  ";
  reply.data = {
      {"schema", "pexararun.fix/v1"},
      {"title", "标题 A"},
      {"summary", 5},
      {"diagnosis", "驱动旧"},
      {"fixes", json::array({{{"label", "修"},
                              {"steps", json::array({{{"title", "t"}, {"run", "a\r\nb\n"}}})}}})},
      {"notes", json::array({"小心", 3})},
      {"questions", json::array({"几 GB？", {{"question", "哪个？"}}, {{"x", 1}}})},
      {"steps", json::array({{{"id", "s9"},
                              {"title", "清屏"},
                              {"run", "printf '\x1b[2J'"},
                              {"needs_admin", true}}})},
      {"answer", ""},
      {"endpoint", "http://127.0.0.1:1/v1"}};
  testing::CapturedOutput out;
  print_arena_reply(reply, false, out);
  EXPECT_EQ(out.out_text,
            "\n[会话 c｜input_required｜pexararun.fix/v1]\n"
            "标题 A 在这里\n"
            "驱动旧\n"
            "\n  修复 1：修\n"
            "    - t\n"
            "        a\n"
            "        b\n"
            "  注意：小心\n"
            "  问题 1：几 GB？\n"
            "  问题 2：哪个？\n"
            "  问题 3：{\"x\":1}\n"
            "\n  [s9] 清屏（需要管理员）\n"
            "      printf '\\x1b[2J'\n"
            "\n\n"
            "\n  端点：\"http://127.0.0.1:1/v1\"\n");

  // With no data at all the third field of the header stays empty, but its separator is still
  // printed.
  arena::TaskReply bare;
  bare.context_id = "c";
  bare.state = "completed";
  bare.text = "你好";
  testing::CapturedOutput plain;
  print_arena_reply(bare, false, plain);
  EXPECT_EQ(plain.out_text, "\n[会话 c｜completed｜]\n你好\n");
}

// --- the run loop ------------------------------------------------------------------------

// A reply is text to read: its tabs and line ends are shown as they are. Its commands are shown for
// consent: every control escaped, and the marks that reorder or hide text as well.
TEST(ArenaReplyPrinter, KeepsTheTextsTabsAndShowsEveryCharacterOfACommand) {
  arena::TaskReply reply;
  reply.context_id = "c";
  reply.state = "completed";
  // The same characters are placed in the text and in the commands, so the two treatments can be
  // compared within one reply: here the tab and the `\r\n` have to come out unchanged.
  reply.text = "列\t值\r\n下一行";
  reply.data = {
      {"fixes",
       json::array({{{"label", "修"},
                     {"steps", json::array({{{"title", "t"}, {"run", "echo\t\u200bok"}}})}}})},
      {"steps", json::array({{{"id", "s1"},
                              {"title", "改名"},
                              {"run", "mv a \u202etxt.exe\u202c b\r\nls\x1b[2J"}}})},
      {"answer", "答\t案"}};
  testing::CapturedOutput out;
  print_arena_reply(reply, false, out);
  EXPECT_EQ(out.out_text,
            "\n[会话 c｜completed｜]\n"
            "列\t值\r\n下一行\n"
            "\n  修复 1：修\n"
            "    - t\n"
            "        echo\\t\\u{200b}ok\n"
            "\n  [s1] 改名\n"
            "      mv a \\u{202e}txt.exe\\u{202c} b\n"
            "      ls\\x1b[2J\n"
            "\n答\t案\n");
}

// A step whose `run` is empty or blank has nothing to execute, and the loop asks the user to do it
// by hand.
json step_item(const char* id, const char* title, std::string run) {
  return {{"id", id}, {"title", title}, {"run", std::move(run)}, {"expect", ""}};
}

// Adds plan scripting and views of what was sent to the command fixture. Tests feed one piped line
// per question, so a new question in the loop shifts every later answer.
class ArenaRunTest : public ArenaCommandsTest {
 protected:
  // The plan of the scenarios: a step that works, one that fails, one done by hand.
  void script_plan() {
    // The first turn asks for information, so the first piped line of a test that uses this plan
    // answers that question and the second one confirms the plan.
    arena.add_turns({{{"action", "start"}, {"kind", "need_info"}, {"context_id", "ctx-r"}},
                     {{"action", "answer"},
                      {"kind", "plan"},
                      {"data",
                       {{"steps", json::array({step_item("s1", "好的一步", "echo ok"),
                                               step_item("s2", "坏的一步", "echo bad >&2; exit 4"),
                                               step_item("s3", "手动一步", " ")})}}}}});
  }
  std::vector<std::string> actions_sent() const {
    // A message without an action yields an empty string, which then shows up as a mismatch in the
    // compared list instead of throwing.
    std::vector<std::string> out;
    for (const json& m : sent_messages())
      out.push_back(m["parts"].back()["data"].value("action", ""));
    return out;
  }
  // Needs at least one message sent, since `back()` on an empty vector is undefined.
  json last_data() const { return sent_messages().back()["parts"].back()["data"]; }

  void SetUp() override {
#ifdef _WIN32
    // The scripted commands are written for `sh`, with redirections and `exit`, so they cannot run
    // on Windows.
    GTEST_SKIP() << testing::kStepsInSh;
#endif
  }
};

TEST_F(ArenaRunTest, AStepThatKeepsFailingStopsAfterThreeAttempts) {
  script_plan();
  // The plan's two scripted turns are used up by `start` and `answer`; each issue report after
  // them gets this fix.
  arena.script({{"default_turn",
                 {{"kind", "fix"},
                  {"data",
                   {{"fixes", json::array({{{"label", "修一下"},
                                            {"steps", json::array({step_item(
                                                          "f1", "修复", "echo fixing")})}}})}}}}}});
  // answer, confirm, s1 y, s2 y → fix 1 → its step y; s2 y → no fix; s2 y → "+1" → its step n.
  const auto out = run(arena_command::Run{"部署"}, false, "8 GB\ny\ny\ny\n1\ny\ny\n\ny\n+1\nn\n");
  // Each failure of s2 is reported, the third included, and the run then closes with a result.
  // Declining a fix does not add a report of its own.
  EXPECT_EQ(actions_sent(),
            (std::vector<std::string>{"start", "answer", "report_issue", "report_issue",
                                      "report_issue", "report_result"}));
  const json result = last_data();
  EXPECT_EQ(result["success"], false);
  EXPECT_EQ(result["note"], "step s2 failed 3 times");
  // Index 2 is the first issue report, after `start` and `answer`. Its text holds the exit status,
  // then the error output under its own heading; the step printed nothing to standard output.
  const json issue = sent_messages()[2]["parts"].back()["data"];
  EXPECT_EQ(issue["step_id"], "s2");
  EXPECT_EQ(issue["error_text"], "exit=Some(4)\n\n[stderr]\nbad\n");
  const std::string& err = out.err_text;
  EXPECT_NE(err.find("✅ 完成（"), std::string::npos);
  // The fix step goes through the same consent and execution as a plan step, and its output is
  // indented by two spaces.
  EXPECT_NE(
      err.find("\n  修复步骤：修复\n     echo fixing\n  执行？[y/n]：\n▶ 执行 f1：修复\n  fixing\n"
               "  ✅ 完成（"),
      std::string::npos)
      << err;
  EXPECT_NE(err.find("这一步已重试 3 次，先停下。会话号 ctx-r。\n"), std::string::npos);
  // Each attempt prints the step's header again, so the headers count the attempts. Moving on by
  // one character after a match keeps the search from finding the same header again.
  size_t headers = 0;
  for (size_t at = err.find("\n━━ [s2] 坏的一步\n"); at != std::string::npos;
       at = err.find("\n━━ [s2] 坏的一步\n", at + 1)) {
    ++headers;
  }
  EXPECT_EQ(headers, 3u);
  EXPECT_EQ(err.find("━━ [s3]"), std::string::npos) << "the loop stopped at s2";
}

TEST_F(ArenaRunTest, ARunToTheEndReportsTheResult) {
  arena.add_turns(
      {{{"action", "start"},
        {"kind", "plan"},
        {"context_id", "ctx-e"},
        {"data",
         {{"steps", json::array({step_item("s1", "一", "echo one"), step_item("s2", "二", "")})}}}},
       {{"action", "report_result"}, {"kind", "result"}}});
  // The lines confirm the plan, allow s1, acknowledge the manual s2 with an empty line, say the
  // result is usable with a capital `Y`, and give the note.
  const auto out = run(arena_command::Run{"部署"}, false, "y\ny\n\nY\n能用\n");
  EXPECT_EQ(actions_sent(), (std::vector<std::string>{"start", "report_result"}));
  EXPECT_EQ(last_data()["success"], true);
  EXPECT_EQ(last_data()["note"], "能用");
  // The plan's own endpoint line is indented by two spaces, so this unindented form matches only
  // the closing line of the run.
  EXPECT_NE(out.out_text.find(
                "\n端点：{\"base_url\":\"http://127.0.0.1:8080/v1\",\"model\":\"qwen2.5-0.5b\"}\n"),
            std::string::npos);
  EXPECT_NE(out.err_text.find("这一步需要手动完成，完成后回车："), std::string::npos);
}

TEST_F(ArenaRunTest, TheEndOfInputEndsEveryQuestionCleanly) {
  struct Case {
    const char* input;
    const char* line;
    std::vector<std::string> actions;
  };
  // Each input stops at a later question. `yes` is not `y`: it is sent on as a further answer,
  // which gives the third row its second `answer`. In the fourth row s1 runs and the input ends at
  // the next step. In the last row `s` is taken without ending the run and `q` ends it. No row
  // reports a result.
  const std::vector<Case> cases = {
      {"", "已退出。会话号 ctx-r，可用 pxk arena answer --session ctx-r 继续。\n", {"start"}},
      {"8 GB\n", "已退出，未执行任何步骤。会话号 ctx-r。\n", {"start", "answer"}},
      {"8 GB\nyes\n", "已退出，未执行任何步骤。会话号 ctx-r。\n", {"start", "answer", "answer"}},
      {"8 GB\ny\ny\n", "已退出。会话号 ctx-r。\n", {"start", "answer"}},
      {"8 GB\ny\ns\nq\n", "已退出。会话号 ctx-r。\n", {"start", "answer"}},
  };
  for (const Case& c : cases) {
    // Turns a shorter case left unused would otherwise answer the next case, so the script is
    // emptied first. The received messages stay, which is why their count is taken before the run.
    arena.replace_script({});
    script_plan();
    arena.add_turns({{{"action", "answer"}, {"kind", "need_info"}}});
    const size_t before = sent_messages().size();
    const auto out = run(arena_command::Run{"部署"}, false, c.input);
    std::vector<std::string> actions = actions_sent();
    // Drops the actions of the earlier cases, leaving just those of this run.
    actions.erase(actions.begin(), actions.begin() + static_cast<long>(before));
    EXPECT_EQ(actions, c.actions) << c.input;
    EXPECT_TRUE(out.err_text.ends_with(c.line)) << c.input << "\n" << out.err_text;
  }
}

TEST_F(ArenaRunTest, TheUsableQuestionAtTheEndOfInputReportsNoSuccess) {
  arena.add_turns({{{"action", "start"},
                    {"kind", "plan"},
                    {"data", {{"steps", json::array({step_item("s1", "一", "true")})}}}}});
  // The two lines cover the plan and its one step, so the input ends at the question whether the
  // result is usable. Unlike an end in the middle of the steps, this still sends a report, with an
  // empty note and no success claimed.
  run(arena_command::Run{"部署"}, false, "y\ny\n");
  EXPECT_EQ(last_data()["action"], "report_result");
  EXPECT_EQ(last_data()["success"], false);
  EXPECT_EQ(last_data()["note"], "");
}

TEST_F(ArenaRunTest, AnUnreachableHuggingFaceHostAsksForTheSource) {
  // Loopback ports on which nothing is expected to listen refuse at once, so the checks fail
  // quickly and need no network.
  config.hosts.hugging_face = "127.0.0.1:1";
  config.hosts.hf_mirror = "127.0.0.1:2";
  config.hosts.modelscope_files = "127.0.0.1:3";
  // The host in the URL is what makes the step count as a download. The command only echoes it, so
  // nothing is fetched.
  const std::string command = "echo https://127.0.0.1:1/o/r/resolve/main/m.gguf \"$HF_ENDPOINT\"";
  const auto scenario = [&] {
    arena.add_turns({{{"action", "start"},
                      {"kind", "plan"},
                      {"context_id", "ctx-m"},
                      {"data", {{"steps", json::array({step_item("dl", "下载", command)})}}}}});
  };
  scenario();
  // `4` and `hf` are no valid choices, so the question is asked three times until `1` is read. The
  // last empty line is left for the question after the steps.
  const auto out = run(arena_command::Run{"部署"}, false, "y\ny\n4\nhf\n1\n\n");
  // The captured output does not hold the typed answers, so the three prompts stand directly next
  // to each other.
  EXPECT_NE(out.err_text.find("本机连不上 127.0.0.1:1。这一步要下载模型文件，请选择下载源：\n"
                              "  1. 127.0.0.1:2（社区镜像，连不上）\n"
                              "  2. 魔搭 127.0.0.1:3（同名仓库的同一文件，连不上）\n"
                              "  3. 仍用 127.0.0.1:1（例如您已配好代理）\n"
                              "选择 [1/2/3]：选择 [1/2/3]：选择 [1/2/3]："),
            std::string::npos)
      << out.err_text;
  EXPECT_NE(out.err_text.find("✅ 完成"), std::string::npos);

  scenario();
  // The input ends right at the source question: the step must not run with a source nobody chose.
  const auto ended = run(arena_command::Run{"部署"}, false, "y\ny\n");
  EXPECT_TRUE(ended.err_text.ends_with("选择 [1/2/3]：已退出。会话号 ctx-m。\n")) << ended.err_text;
}

TEST_F(ArenaRunTest, PlanFailuresAndEscapes) {
  // A failed task gives no plan even though the reply is a question in form, so the command ends
  // with an error instead of asking the user.
  arena.add_turns({{{"action", "start"}, {"kind", "need_info"}, {"state", "TASK_STATE_FAILED"}}});
  EXPECT_EQ(error_of([&] { run(arena_command::Run{"部署"}); }).message(), "A2A 没有给出方案");

  json risky = step_item("s1", "t\x1b]0;x\x07", "echo \x1b[2J");
  // The number among the reasons is skipped and the two strings are joined with `；`.
  risky["risk"] = {{"level", "high"}, {"reasons", json::array({"清屏", 1, "改标题"})}};
  arena.add_turns(
      {{{"action", "start"}, {"kind", "plan"}, {"data", {{"steps", json::array({risky})}}}}});
  // The plan is accepted and the first step is left with `q`, so the command is shown in both
  // places, in the plan and at the step, but never runs.
  const auto out = run(arena_command::Run{"部署"}, false, "y\nq\n");
  EXPECT_NE(out.out_text.find("      echo \\x1b[2J\n"), std::string::npos);
  EXPECT_NE(out.err_text.find(
                "\n━━ [s1] t\\x1b]0;x\\x07\n   风险：high：清屏；改标题\n   echo \\x1b[2J\n"),
            std::string::npos)
      << out.err_text;
  // A search for the raw escape byte covers all of the error output, including places the checks
  // above do not name.
  EXPECT_EQ(out.err_text.find('\x1b'), std::string::npos);
}

// What the user consents to shows every character that will run; what a step prints keeps its tabs.
TEST_F(ArenaRunTest, CommandsForConsentHideNothingAndStepOutputKeepsItsTabs) {
  // The `\t` is a real tab in the command, while `\\n` is a backslash and an `n` for `printf` to
  // interpret. Shown for consent, both look like backslash sequences. The text after `#` is a
  // comment to the shell, so the reordering mark has no effect on the run, and `exit 3` makes the
  // step fail so that a fix is offered.
  arena.add_turns(
      {{{"action", "start"},
        {"kind", "plan"},
        {"data",
         {{"steps",
           json::array({step_item("s1", "列表", "printf 'a\tb\\n'; exit 3 # \u202etxt.exe")})}}}}});
  arena.script(
      {{"default_turn",
        {{"kind", "fix"},
         {"data",
          {{"fixes", json::array({{{"label", "修"},
                                   {"steps", json::array({step_item("f1", "修复",
                                                                    "echo \u2066ok")})}}})}}}}}});
  // confirm, s1 y → fails → fix 1 → its step n; s1 again → q.
  const auto out = run(arena_command::Run{"部署"}, false, "y\ny\n1\nn\nq\n");
  const std::string& err = out.err_text;
  EXPECT_NE(err.find("\n━━ [s1] 列表\n   printf 'a\\tb\\n'; exit 3 # \\u{202e}txt.exe\n"),
            std::string::npos)
      << err;
  // The same tab that was escaped in the command has to arrive raw in the step's output.
  EXPECT_NE(err.find("\n  a\tb\n"), std::string::npos) << err;
  EXPECT_NE(err.find("\n  修复步骤：修复\n     echo \\u{2066}ok\n"), std::string::npos) << err;
  EXPECT_NE(out.out_text.find("      printf 'a\\tb\\n'; exit 3 # \\u{202e}txt.exe\n"),
            std::string::npos)
      << out.out_text;
  EXPECT_EQ(err.find("\u202e"), std::string::npos);
}

TEST_F(ArenaRunTest, TheProgramReadsItsAnswersFromStandardInput) {
  arena.add_turns({{{"action", "start"},
                    {"kind", "plan"},
                    {"context_id", "ctx-x"},
                    {"data", {{"steps", json::array({step_item("s1", "一", "echo from-step")})}}}},
                   {{"action", "report_result"}, {"kind", "result"}}});
  const std::filesystem::path input = dir.path() / "answers.txt";
  // One answer per line: the plan, the step, the usable question and the note. The stream is a
  // temporary, so the file is complete before the program opens it.
  std::ofstream(input) << "y\ny\ny\n好\n";
  const testing::Outcome done =
      testing::run_pxk({"arena", "run", "部署"},
                       {{"PXK_HOME", (dir.path() / "home").string()},
                        {"PEXARA_ARENA_AGENT_URL", arena.agent_url()},
                        {"PEXARA_ARENA_CONFIG_DIR", (dir.path() / "cfg").string()},
                        {"PEXARA_ARENA_TOKEN", arena.token()}},
                       dir.path(), {}, input);
  EXPECT_EQ(done.code, 0) << done.err;
  EXPECT_NE(done.out.find("[会话 ctx-x｜completed｜pexararun.result/v1]"), std::string::npos);
  EXPECT_NE(done.err.find("✅ 完成（"), std::string::npos);
  // The note was the last line of the file, so finding it in the final report shows that each line
  // reached the question it was meant for.
  EXPECT_EQ(last_data()["note"], "好");
}

}  // namespace
}  // namespace pxk::cli
