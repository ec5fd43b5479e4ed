// The step-run route: its checks in order, the run and its bookkeeping, the busy slot shared with
// deploy jobs, the failure report and its fixes, and the download-source choice.
#include "server/arena_api/step_run.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "common/process/process.hpp"
#include "core/agent/run_step.hpp"
#include "server/api_error.hpp"
#include "server/arena_api/step_run_fixture.hpp"
#include "server/busy_slot.hpp"
#include "support/child_groups.hpp"
#include "support/files.hpp"
#include "support/port_block.hpp"
#include "support/scoped_env.hpp"
#include "support/system.hpp"

namespace pxk::server {
namespace {

using nlohmann::json;
using pxk::testing::eventually;

// Runs steps of a cached ctx-1 plan through the route and compares the answer with its side
// effects: the executed record, the busy slot, the messages the fake received and the notes of the
// following conversation. Changes to the configuration come before cache_plan(), because that call
// makes the state from it, and the follower is saved before the run whose note is checked. A
// failed step may trigger a report, and the fix steps that come back are run by the same route.
// Two tests at the top check the time limit and the failure text directly, without the route.
class StepRun : public testing::StepRunTest {};

TEST(StepTimeLimit, IsClampedWithAnHourWithoutOne) {
  // The range is 10 to 21600 seconds, so 5 becomes 10 and 99999 becomes 21600. A given 0 counts as
  // a request and is raised to 10; only a missing value yields 3600. UINT64_MAX guards the order
  // of clamping and conversion: turned into a signed number first, it would be -1 and end up as
  // 10.
  const std::pair<std::optional<uint64_t>, long> cases[] = {{0, 10},
                                                            {5, 10},
                                                            {10, 10},
                                                            {600, 600},
                                                            {21600, 21600},
                                                            {99999, 21600},
                                                            {UINT64_MAX, 21600},
                                                            {std::nullopt, 3600}};
  for (const auto& [requested, seconds] : cases) {
    EXPECT_EQ(arena_api::step_time_limit(requested).count(), seconds);
  }
}

TEST(StepFailureText, NamesTheExitCodeInItsOptionalForm) {
  // The exit line comes first and the output follows unchanged, so an empty output leaves just
  // that line. These two results are built by hand and need no shell, hence their place before the
  // skip.
  EXPECT_EQ(arena_api::failure_text(StepResult{"s1", false, 1, "boom\n", 0.1}),
            "exit=Some(1)\nboom\n");
  EXPECT_EQ(arena_api::failure_text(StepResult{"s1", false, -2, "", 0.1}), "exit=Some(-2)\n");

  // The runner's own time-out result, at a limit of one second.
#ifdef _WIN32
  GTEST_SKIP() << pxk::testing::kStepsInSh;
#endif
  pxk::testing::TempDir dir;
  const Config config = pxk::testing::test_config(dir.path() / "home");
  // The command sleeps 30 seconds against a limit of one, so only the limit can end it. Such a
  // result has no exit code, which the text shows as None.
  const StepResult late = agent::run_step(
      pxk::testing::test_context(config), PlanStep{"s9", "wait", "sleep 30", "", false, {}},
      std::chrono::seconds(1), [](deploy::Event) {}, std::nullopt);
  EXPECT_TRUE(arena_api::failure_text(late).starts_with("exit=None\n超过 1 秒未结束，已终止"))
      << arena_api::failure_text(late);
}

TEST_F(StepRun, ASucceedingStepIsAnsweredRecordedAndFreesTheSlot) {
#ifdef _WIN32
  GTEST_SKIP() << pxk::testing::kStepsInSh;
#endif
  cache_plan(json::array({step("s1", "问好", "echo hi")}));
  testing::follow_session(state());
  const http::Response r = run("s1", {{"confirm", true}});
  ASSERT_EQ(r.status, 200) << r.body;
  json answer = body_of(r);
  ASSERT_TRUE(answer["run"].is_object()) << r.body;
  // The duration differs from run to run; with it removed, the rest can be compared as a whole, so
  // an unexpected extra member fails the test too.
  answer["run"].erase("seconds");
  EXPECT_EQ(
      answer,
      json({{"error", nullptr},
            {"fix", nullptr},
            {"ok", true},
            {"run", {{"exit_code", 0}, {"ok", true}, {"output", "hi\n"}, {"step_id", "s1"}}}}));
  EXPECT_EQ(busy(), std::nullopt);
  ASSERT_EQ(executed().size(), 1u);
  json entry = executed().at(0);
  // The time of the run cannot be predicted, so only its type is checked before it is removed.
  EXPECT_TRUE(entry["at"].is_number_unsigned());
  entry.erase("at");
  EXPECT_EQ(entry, json({{"download_source", nullptr},
                         {"exit_code", 0},
                         {"id", "s1"},
                         {"needs_admin", false},
                         {"ok", true},
                         {"run", "echo hi"},
                         {"title", "问好"}}));
  // A step that succeeds sends no report.
  EXPECT_TRUE(arena.requests_to("send_message").empty());
  EXPECT_EQ(notes(), std::vector<std::string>{"step s1 \"问好\" succeeded"});
}

TEST_F(StepRun, RefusalsComeInOrderAndRunNothing) {
#ifdef _WIN32
  GTEST_SKIP() << pxk::testing::kStepsInSh;
#endif
  // The command leaves a file behind, so a refused request that ran it anyway would show up even
  // if nothing was recorded.
  const std::filesystem::path ran = dir.path() / "ran";
  const std::string command = "touch '" + ran.string() + "'";
  cache_plan(json::array({step("s1", "记下", command)}));
  struct Case {
    std::string step_id;
    json body;
    int status;
    std::string message;
  };
  // The fourth case fixes the order of two checks: an unknown step with a digest that cannot match
  // gets 404, not 409, so the step is looked up before its digest is compared. An empty digest is
  // refused as well, unlike a missing one, which the other tests leave out and still run.
  const Case cases[] = {
      {"s1", json::object(), 400, "执行前需要用户确认（confirm: true）"},
      {"s1", {{"confirm", false}}, 400, "执行前需要用户确认（confirm: true）"},
      {"nope", {{"confirm", true}}, 404, "会话 ctx-1 没有步骤 nope"},
      {"nope", {{"confirm", true}, {"run_sha256", "00"}}, 404, "会话 ctx-1 没有步骤 nope"},
      {"s1",
       {{"confirm", true}, {"run_sha256", sha256_of("echo other")}},
       409,
       "步骤 s1 的命令已变，请重新确认"},
      // Only the whole digest binds the consent: an empty or a shortened one binds nothing.
      {"s1", {{"confirm", true}, {"run_sha256", ""}}, 409, "步骤 s1 的命令已变，请重新确认"},
      {"s1",
       {{"confirm", true}, {"run_sha256", sha256_of(command).substr(0, 63)}},
       409,
       "步骤 s1 的命令已变，请重新确认"},
      {"s1",
       {{"confirm", true}, {"run_sha256", sha256_of(command).substr(0, 8)}},
       409,
       "步骤 s1 的命令已变，请重新确认"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    const http::Response r = run(c.step_id, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(error_of(r), c.message);
    // A refusal must not leave the slot taken, or the next request would be turned away for the
    // wrong reason.
    EXPECT_EQ(busy(), std::nullopt);
  }
  EXPECT_FALSE(std::filesystem::exists(ran));
  EXPECT_TRUE(executed().empty());

  // The command the user was shown (its digest in any case) runs.
  std::string shown = sha256_of(command);
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : shown) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const http::Response r = run("s1", {{"confirm", true}, {"run_sha256", shown}});
  EXPECT_EQ(body_of(r)["ok"], true) << r.body;
  EXPECT_TRUE(std::filesystem::exists(ran));
}

TEST_F(StepRun, TheBusySlotIsSharedWithDeployJobsBothWays) {
  // Step s1 loops until this file exists, so the test decides how long the slot stays held.
  const std::filesystem::path gate = dir.path() / "gate";
  cache_plan(json::array(
      {step("s1", "等待", "while [ ! -e '" + gate.string() + "' ]; do sleep 0.02; done"),
       step("s2", "问好", "echo hi")}));
  // A deploy job holds the slot.
  state().busy.with([](auto& busy) { busy = "job-7"; });
  const http::Response refused = run("s2", {{"confirm", true}});
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(error_of(refused), "已有任务在进行：job-7");
  // The refused request leaves the holder's name in place; clearing it would let a second job in
  // beside the first.
  EXPECT_EQ(busy(), "job-7");
  EXPECT_TRUE(executed().empty());
  state().busy.with([](auto& busy) { busy.reset(); });

  // A step holds it: another step and a deploy job are refused.
  std::jthread running([&] { EXPECT_EQ(body_of(run("s1", {{"confirm", true}}))["ok"], true); });
  // Locals are destroyed in reverse order, so this ends the step before the jthread joins. If an
  // assertion below returned early without it, the join would wait for a step whose gate file is
  // never made.
  const pxk::testing::ChildGroupsEnder end_steps;  // before the thread's end is waited for
  // The thread starts in its own time, so the slot is polled until it names the step; a request
  // sent earlier could win the slot itself.
  ASSERT_TRUE(eventually([&] { return busy() == "arena ctx-1 s1"; }));
  const http::Response second = run("s2", {{"confirm", true}});
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(error_of(second), "已有任务在进行：arena ctx-1 s1");
  try {
    // Claims the slot directly, as a job would, with the callback supplying the new holder's name.
    // The refusal has its own wording for jobs but names the same holder.
    BusySlot::claim(shared_state(), [] { return std::string("job-8"); });
    ADD_FAILURE() << "claimed while a step runs";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status(), 409);
    EXPECT_EQ(e.message(), "已有部署任务在进行：arena ctx-1 s1");
  }
  std::ofstream(gate) << "";
  // The join waits for the answer of s1, so the slot can be checked at once without polling.
  running.join();
  EXPECT_EQ(busy(), std::nullopt);
  EXPECT_EQ(body_of(run("s2", {{"confirm", true}}))["ok"], true);
}

TEST_F(StepRun, ARefusedStepCountsAsFailedWithoutARun) {
  // A command of blanks only counts as none. Nothing is started, so this test needs no shell.
  cache_plan(json::array({step("s1", "手动安装驱动", "  ")}));
  testing::follow_session(state());
  arena.add_turns(json::array({{{"action", "report_issue"}, {"kind", "result"}}}));
  const http::Response r = run("s1", {{"confirm", true}});
  // The request itself was handled, so the status is 200, and the failure shows in ok and error.
  ASSERT_EQ(r.status, 200) << r.body;
  const json answer = body_of(r);
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["run"], nullptr);
  EXPECT_EQ(answer["error"], "步骤 s1 没有可执行命令，需要手动完成：手动安装驱动");
  // The step is recorded although nothing ran; the null exit code tells it apart from a command
  // that ended with a failure.
  EXPECT_EQ(executed().at(0)["ok"], false);
  EXPECT_EQ(executed().at(0)["exit_code"], nullptr);
  EXPECT_EQ(busy(), std::nullopt);
  ASSERT_EQ(arena.sent_data().size(), 1u);
  EXPECT_EQ(arena.sent_data().at(0)["error_text"], answer["error"]);
  // A reply without fixes: sent, and nothing more is claimed.
  EXPECT_EQ(notes(), std::vector<std::string>{
                         "step s1 \"手动安装驱动\" failed: 步骤 s1 没有可执行命令，需要手动完成："
                         "手动安装驱动; Pexara Arena was sent the error"});
}

TEST_F(StepRun, AFailureIsReportedAndItsFixRunsThroughTheSameRoute) {
#ifdef _WIN32
  GTEST_SKIP() << pxk::testing::kStepsInSh;
#endif
  cache_plan(json::array({step("s1", "检查", "echo broken; exit 1")}));
  testing::follow_session(state());
  // The fix step deliberately has the same id as the plan's own step.
  json fix_steps = json::array({step("s1", "修好", "echo fixed")});
  arena.add_turns(json::array(
      {{{"action", "report_issue"},
        {"kind", "fix"},
        {"data",
         {{"fixes", json::array({{{"id", "f1"}, {"label", "修"}, {"steps", fix_steps}}})}}}}}));
  const http::Response r = run("s1", {{"confirm", true}});
  ASSERT_EQ(r.status, 200) << r.body;
  const json answer = body_of(r);
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["error"], "exit=Some(1)\nbroken\n");
  EXPECT_EQ(answer["run"]["exit_code"], 1);
  EXPECT_EQ(answer["fix"]["schema"], "pexararun.fix/v1");
  // The step id is prefixed with the fix's id, s1 of f1 becoming f1.s1, so it can be addressed
  // beside the plan's s1.
  EXPECT_EQ(answer["fix"]["fixes"].at(0)["steps"].at(0)["id"], "f1.s1");
  const json sent = arena.sent_data().at(0);
  EXPECT_EQ(sent["action"], "report_issue");
  EXPECT_EQ(sent["step_id"], "s1");
  EXPECT_EQ(sent["error_text"], "exit=Some(1)\nbroken\n");
  EXPECT_EQ(executed().at(0)["exit_code"], 1);
  EXPECT_EQ(notes(),
            std::vector<std::string>{"step s1 \"检查\" failed: exit=Some(1)\nbroken\n; "
                                     "Pexara Arena was sent the error and returned fixes"});

  // The answer to the report has made the fix step known to the route, which finds it by the
  // prefixed id. It needs its own confirmation like a plan step.
  const http::Response fixed = run("f1.s1", {{"confirm", true}});
  EXPECT_EQ(body_of(fixed)["ok"], true) << fixed.body;
  EXPECT_EQ(body_of(fixed)["run"]["step_id"], "f1.s1");
  EXPECT_EQ(executed().size(), 2u);
}

TEST_F(StepRun, AReportThatCannotBeMadeOrSentStillAnswersTheRun) {
#ifdef _WIN32
  GTEST_SKIP() << pxk::testing::kStepsInSh;
#endif
  cache_plan(json::array({step("s1", "失败", "exit 3")}));
  testing::follow_session(state());
  // Not asked for: no report.
  json answer = body_of(run("s1", {{"confirm", true}, {"report_issue", false}}));
  // A null fix means that no report was tried, whereas a failed one gives an object with an error.
  EXPECT_EQ(answer["fix"], nullptr);
  EXPECT_EQ(answer["error"], "exit=Some(3)\n");
  EXPECT_TRUE(arena.requests_to("send_message").empty());

  // Rate-limited.
  arena.replace_script(
      {{"routes",
        {{"send_message",
          {{"replies", {{{"status", 429}, {"headers", {{"Retry-After", "120"}}}}}}}}}}});
  answer = body_of(run("s1", {{"confirm", true}}));
  EXPECT_EQ(answer["fix"], json({{"error", "Pexara Arena 限流，120 秒后再试"}}));
  EXPECT_EQ(answer["ok"], false);

  // No machine profile: the run's answer stands, the report's failure in `fix`.
  state().probe = [](const Config&) -> hardware::HardwareProfile {
    // The report needs the machine profile, so a failing probe stops it, but only after the step
    // has run.
    throw Error("运行硬件探测失败", "exit 1");
  };
  const http::Response r = run("s1", {{"confirm", true}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(body_of(r)["fix"], json({{"error", "运行硬件探测失败: exit 1"}}));
  EXPECT_EQ(body_of(r)["run"]["exit_code"], 3);
  // Each of the three requests ran the step and was recorded, whatever became of its report.
  EXPECT_EQ(executed().size(), 3u);
  // The note is the same for a report not wanted, one turned away and one that could not be made,
  // hence three equal entries.
  EXPECT_EQ(notes(), std::vector<std::string>(
                         3,
                         "step s1 \"失败\" failed: exit=Some(3)\n; the error was not sent to "
                         "Pexara Arena"));
}

TEST_F(StepRun, TheNoteKeepsTheLast200CharactersOfTheError) {
#ifdef _WIN32
  GTEST_SKIP() << pxk::testing::kStepsInSh;
#endif
  // printf reuses its format for each argument and %.0s prints none of it, so the 250 numbers from
  // seq give 250 copies of the character and no newline.
  cache_plan(json::array({step("s1", "长", "printf '步%.0s' $(seq 250); exit 1")}));
  testing::follow_session(state());
  std::string last;
  for (int i = 0; i < 200; ++i) last += "步";
  // The answer keeps the whole text: the exit line and 250 characters, the last 200 of them from
  // `last`.
  EXPECT_EQ(body_of(run("s1", {{"confirm", true}, {"report_issue", false}}))["error"],
            "exit=Some(1)"
            "\n步步步步步步步步步步步步步步步步步步步步步步步步步步步步步步步步步步步步步步步步步步"
            "步步步步步步步步" +
                last);
  // The note drops the exit line and the first 50 characters. The cut counts characters, not
  // bytes: at three bytes each in UTF-8, 200 bytes would hold only 66 of them and split another.
  EXPECT_EQ(notes(), std::vector<std::string>{"step s1 \"长\" failed: " + last +
                                              "; the error was not sent to Pexara Arena"});
}

TEST_F(StepRun, AnUnreachableModelHostAsksForASourceFirst) {
#ifdef _WIN32
  GTEST_SKIP() << pxk::testing::kStepsInSh;
#endif
  // The three model hosts on loopback ports nobody listens on.
  const uint16_t hf = process::find_free_port(pxk::testing::own_port_block() + 10);
  // Each search starts one above the port found before, so that the three hosts get different
  // ports.
  const uint16_t mirror = process::find_free_port(hf + 1);
  const uint16_t files = process::find_free_port(mirror + 1);
  config.hosts.hugging_face = "127.0.0.1:" + std::to_string(hf);
  config.hosts.hf_mirror = "127.0.0.1:" + std::to_string(mirror);
  config.hosts.modelscope_files = "127.0.0.1:" + std::to_string(files);
  const std::string url = "https://" + config.hosts.hugging_face + "/org/m/resolve/main/m.gguf";
  // The command only echoes the address, so nothing is downloaded and the output shows which host
  // it was given.
  cache_plan(json::array({step("s1", "下载", "echo " + url)}));

  // A missing source and an unknown one are treated alike: both get the question instead of a run.
  for (const json& body : {json{{"confirm", true}}, json{{"confirm", true}, {"source", "ftp"}}}) {
    const http::Response r = run("s1", body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body_of(r), json({{"need_source", true},
                                {"ok", false},
                                {"reachable",
                                 {{{"host", config.hosts.hugging_face}, {"ok", false}},
                                  {{"host", config.hosts.hf_mirror}, {"ok", false}},
                                  {{"host", config.hosts.modelscope_files}, {"ok", false}}}}}));
  }
  // Asking for a source is not a run, so it leaves no record, unlike a step without a command.
  EXPECT_TRUE(executed().empty());

  // The chosen mirror does not answer either, yet the step runs: an explicit choice is followed
  // without asking again.
  const http::Response r = run("s1", {{"confirm", true}, {"source", "hf-mirror"}});
  const json answer = body_of(r);
  ASSERT_EQ(answer["ok"], true) << r.body;
  const std::string rewritten = "https://" + config.hosts.hf_mirror + "/org/m/resolve/main/m.gguf";
  EXPECT_EQ(answer["run"]["output"],
            "[按您的选择，改用 " + config.hosts.hf_mirror + " 下载]\n" + rewritten + "\n");
  // The record keeps the command as the plan has it, not the rewritten one, and stores the choice
  // separately, spelled HfMirror where the request says hf-mirror.
  EXPECT_EQ(executed().at(0)["run"], "echo " + url);
  EXPECT_EQ(executed().at(0)["download_source"], "HfMirror");
}

}  // namespace
}  // namespace pxk::server
