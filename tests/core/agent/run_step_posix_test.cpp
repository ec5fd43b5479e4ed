/*
 * Runs real shell commands through run_step and checks the StepResult, the events handed to the
 * callback and the capture files left on disk. The fixture owns a temporary home, a Config built
 * on it and a list of events that keeps growing from run to run, so a test that compares events by
 * position has to start from an empty list. The commands rely on sh syntax, signals and process
 * groups, which ties these tests to POSIX systems.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <stop_token>
#include <thread>

#include "common/error.hpp"
#include "common/process/process.hpp"
#include "core/agent/run_step.hpp"
#include "support/child_groups.hpp"
#include "support/config.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"

namespace pxk::agent {
namespace {

namespace fs = std::filesystem;
using deploy::Event;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The title is fixed because expected step events and refusal messages spell it out.
PlanStep step_of(std::string id, std::string run, bool needs_admin = false) {
  PlanStep s;
  s.id = std::move(id);
  s.title = "标题";
  s.run = std::move(run);
  s.needs_admin = needs_admin;
  return s;
}

class RunStepTest : public ::testing::Test {
 protected:
  RunStepTest() : config(testing::test_config(dir.path() / "home")) {}
  // A test that failed half-way leaves no step running.
  void TearDown() override { testing::end_child_groups(); }

  StepResult run(const PlanStep& step, std::chrono::seconds limit = std::chrono::seconds(60),
                 std::optional<net::DownloadSource> source = {}, StepSeams seams = {},
                 std::stop_token stop = {}) {
    // A default stop_token has no stop state, so runs that pass none can't be cancelled.
    const Context context = testing::test_context(config).with_stop(stop);
    return run_step(
        context, step, limit, [this](Event e) { events.push_back(std::move(e)); }, source, seams);
  }
  // The texts of the log events.
  std::vector<std::string> logs() const {
    std::vector<std::string> out;
    for (const Event& e : events) {
      if (e.type == Event::Type::log) out.push_back(e.text);
    }
    return out;
  }
  // A folder that was never created counts as empty too, so this holds whether or not a step got
  // as far as making its files.
  bool step_logs_empty() const {
    const fs::path d = step_logs_dir(config);
    return !fs::exists(d) || fs::is_empty(d);
  }

  // Must stay above config: members are initialised in declaration order and the constructor
  // builds config from dir.path().
  testing::TempDir dir;
  Config config;
  std::vector<Event> events;
};

TEST_F(RunStepTest, FinishedRunsComposeTheirOutput) {
  struct Case {
    const char* command;
    bool ok;
    int32_t code;
    const char* output;
  };
  // Output is stdout, then a newline, the "[stderr]" heading and stderr. With nothing on stdout
  // the text therefore starts with that newline, while a stderr of only white space adds no
  // heading at all. A shell ended by signal 15 gives 128 + 15 = 143.
  const std::vector<Case> cases = {
      {"printf 'one\\r\\ntwo\\n'", true, 0, "one\r\ntwo\n"},
      {"printf x >&2; exit 1", false, 1, "\n[stderr]\nx"},
      {"echo out; printf ' \\n\\t' >&2; exit 3", false, 3, "out\n"},
      {"kill -TERM $$", false, 128 + 15, ""},
  };
  for (const Case& c : cases) {
    events.clear();
    const StepResult r = run(step_of("s1", c.command));
    EXPECT_EQ(r.step_id, "s1");
    EXPECT_EQ(r.ok, c.ok) << c.command;
    EXPECT_EQ(r.exit_code, c.code) << c.command;
    EXPECT_EQ(r.output, c.output) << c.command;
    // Holds only for a value already rounded to tenths: 0.25 would compare 3 with 2.5.
    EXPECT_EQ(std::round(r.seconds * 10), r.seconds * 10) << "one decimal";
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], Event::step("执行 s1：标题"));
  }
  events.clear();
  run(step_of("s1", "printf 'one\\r\\ntwo\\n'"));
  // The carriage return is dropped from the log events, though the result's output keeps it.
  EXPECT_THAT(logs(), ElementsAre("one", "two"));
  EXPECT_TRUE(step_logs_empty());
}

TEST_F(RunStepTest, LongOutputKeepsItsTailAndTheLastTwentyLines) {
  // Each line is nine digits and a newline, so 2000 lines make 20000 bytes, more than the tail
  // holds.
  const StepResult ascii =
      run(step_of("s1", "i=0; while [ $i -lt 2000 ]; do printf '%09d\\n' $i; i=$((i+1)); done"));
  // The ellipsis comes on top of the limit; it is not counted in kOutputTailBytes.
  ASSERT_EQ(ascii.output.size(), std::string("…").size() + kOutputTailBytes);
  EXPECT_THAT(ascii.output, StartsWith("…"));
  EXPECT_THAT(ascii.output, ::testing::EndsWith("000001999\n"));
  EXPECT_EQ(logs().size(), kReportedLines);
  // Lines are numbered from 0 to 1999, so the last twenty begin at 1980.
  EXPECT_EQ(logs().front(), "000001980");

  // 6000 three-byte characters: the cut point falls inside one, so the tail starts after it.
  const StepResult wide =
      run(step_of("s2", "i=0; while [ $i -lt 6000 ]; do printf '中'; i=$((i+1)); done"));
  // 16383 bytes are 5461 whole characters. What remains of the character that was cut is dropped,
  // so the result never starts with broken UTF-8.
  EXPECT_EQ(
      wide.output, "…" + [] {
        std::string s;
        for (int i = 0; i < 16383 / 3; ++i) s += "中";
        return s;
      }());
  EXPECT_EQ(output_tail("short", 16), "short");
}

TEST_F(RunStepTest, TimeLimitEndsTheWholeGroup) {
  const fs::path pid_file = dir.path() / "bg.pid";
  // The shell writes the pid of its background child before it prints, then blocks in a second
  // sleep, so the one-second limit strikes while both processes are alive.
  const StepResult r = run(
      step_of("slow", "sleep 30 & echo $! > '" + pid_file.string() + "'; echo started; sleep 30"),
      std::chrono::seconds(1));
  EXPECT_FALSE(r.ok);
  // No exit code at all, which tells a run ended by the limit from a command that died of a signal
  // and reports 128 plus its number.
  EXPECT_EQ(r.exit_code, std::nullopt);
  // The notice comes before the captured text, and one more newline follows that text.
  EXPECT_EQ(r.output, "超过 1 秒未结束，已终止\nstarted\n\n");
  EXPECT_GE(r.seconds, 1.0);
  EXPECT_TRUE(logs().empty()) << "no line events for a run that was ended";
  const uint32_t background = static_cast<uint32_t>(std::stoul(testing::slurp(pid_file)));
  // Looked up as soon as run returns, so the group has to be gone by then and not merely
  // signalled.
  EXPECT_EQ(process::identity(background), std::nullopt) << "the background child was ended too";
  EXPECT_TRUE(step_logs_empty());
}

TEST_F(RunStepTest, StopRequestEndsTheGroupAndCancels) {
  const fs::path marker = dir.path() / "running";
  std::stop_source stop;
  // Declared after marker and stop, which it uses by reference, so it is joined before they are
  // destroyed.
  std::jthread stopper([&] {
    while (!fs::exists(marker)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.request_stop();
  });
  try {
    // The pid file is written before the marker is touched, so the stop can't arrive before there
    // is a pid to check. The limit of 600 seconds is far beyond the sleeps, which leaves the stop
    // request as the reason for an early end.
    run(step_of("s1", "sleep 30 & echo $! > '" + marker.string() + ".pid'; touch '" +
                          marker.string() + "'; sleep 30"),
        std::chrono::seconds(600), {}, {}, stop.get_token());
    FAIL() << "a stopped run must throw";
  } catch (const Error& e) {
    EXPECT_TRUE(e.is_cancelled());
  }
  const uint32_t background =
      static_cast<uint32_t>(std::stoul(testing::slurp(marker.string() + ".pid")));
  EXPECT_EQ(process::identity(background), std::nullopt);
  EXPECT_TRUE(step_logs_empty());
}

TEST_F(RunStepTest, OddIdsGiveFilesDirectlyInStepLogs) {
  // The step lists the folder that holds its own capture files, the one moment their names can be
  // seen, since they are removed after the run. Slash, backslash and colon each become an
  // underscore, so the id can't name a subfolder.
  const StepResult r = run(step_of("a/b\\c:d", "ls '" + step_logs_dir(config).string() + "'"));
  const std::string stem = std::to_string(process::current_pid()) + "-";
  EXPECT_THAT(r.output, ::testing::MatchesRegex(stem + "[0-9]+-a_b_c_d\\.err\n" + stem +
                                                "[0-9]+-a_b_c_d\\.out\n"));
  EXPECT_TRUE(step_logs_empty());
}

TEST_F(RunStepTest, RefusalsStartNothing) {
  int admin_checks = 0;
  // The comma expression counts the question and answers no.
  const StepSeams not_admin{[&] { return ++admin_checks, false; }, {}};
  const auto message = [&](const PlanStep& s) {
    try {
      run(s, std::chrono::seconds(60), {}, not_admin);
    } catch (const Error& e) {
      return e.message();
    }
    return std::string("no error");
  };
  EXPECT_EQ(message(step_of("s1", " \n\t ")), "步骤 s1 没有可执行命令，需要手动完成：标题");
  EXPECT_EQ(admin_checks, 0);
  EXPECT_EQ(message(step_of("s2", "touch x", true)),
            "步骤 s2 需要管理员权限：请以管理员身份重新运行本程序，或手动执行该命令");
  EXPECT_EQ(admin_checks, 1);
  // A refusal is thrown before the first event is sent and before the folder for capture files is
  // made.
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(fs::exists(step_logs_dir(config)));
  EXPECT_TRUE(run(step_of("s3", "true"), std::chrono::seconds(60), {}, not_admin).ok);
  EXPECT_EQ(admin_checks, 1) << "a step without needs_admin never asks";
  const StepSeams admin{[] { return true; }, {}};
  EXPECT_TRUE(run(step_of("s4", "true", true), std::chrono::seconds(60), {}, admin).ok);

  // A file where the capture files' folder belongs is named for what it is not.
  fs::remove_all(step_logs_dir(config));
  std::ofstream(step_logs_dir(config)) << "x";
  EXPECT_EQ(message(step_of("s5", "true")), step_logs_dir(config).string() + " 不是文件夹");
}

TEST_F(RunStepTest, MirrorRewriteReachesTheChild) {
  const StepResult r = run(step_of("dl", "echo https://huggingface.co/o/r; echo \"$HF_ENDPOINT\""),
                           std::chrono::seconds(60), net::DownloadSource::HfMirror);
  // The second line shows the rewritten command text. The third is expanded by the child's shell,
  // so it shows the variable in the child's environment.
  EXPECT_EQ(
      r.output,
      "[按您的选择，改用 hf-mirror.com 下载]\nhttps://hf-mirror.com/o/r\nhttps://hf-mirror.com\n");
  // With a source chosen, the notice and the rewritten command are logged ahead of the step event,
  // which comes first in a plain run.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0], Event::log("按您的选择，改用 hf-mirror.com 下载"));
  EXPECT_EQ(events[1], Event::log("将执行：echo https://hf-mirror.com/o/r; echo \"$HF_ENDPOINT\""));
  EXPECT_EQ(events[2], Event::step("执行 dl：标题"));
}

TEST_F(RunStepTest, ModelScopeRewriteAsksTheInjectedProber) {
  std::vector<std::string> probed;
  // Records the URL and answers yes, so the test needs no network.
  const StepSeams seams{{}, [&](const std::string& url) { return probed.push_back(url), true; }};
  const StepResult r = run(
      step_of("dl",
              "echo https://huggingface.co/o/r/resolve/main/m.gguf; echo \"${HF_ENDPOINT-none}\""),
      std::chrono::seconds(60), net::DownloadSource::ModelScope, seams);
  EXPECT_THAT(probed, ElementsAre("https://modelscope.cn/models/o/r/resolve/master/m.gguf"));
  EXPECT_EQ(r.output,
            "[按您的选择，改用魔搭（modelscope.cn）下载]\n"
            "https://modelscope.cn/models/o/r/resolve/master/m.gguf\nnone\n");
}

TEST_F(RunStepTest, TheProgramsSecretsStayWithTheProgram) {
  testing::ScopedEnv token("PEXARA_ARENA_TOKEN", "secret-token");
  testing::ScopedEnv key("PXK_RC_KEY", "secret-key");
  testing::ScopedEnv other("PXK_STEP_TEST_VALUE", "kept");
  // ${NAME-unset} falls back only when the variable doesn't exist, so the two secrets must be
  // removed, not blanked. The third variable shows that the rest of the environment is inherited.
  const StepResult r =
      run(step_of("env",
                  "echo \"${PEXARA_ARENA_TOKEN-unset} ${PXK_RC_KEY-unset} $PXK_STEP_TEST_VALUE\"; "
                  "read line || echo eof"));
  EXPECT_EQ(r.output, "unset unset kept\neof\n") << "standard input is the null device";
}

}  // namespace
}  // namespace pxk::agent
