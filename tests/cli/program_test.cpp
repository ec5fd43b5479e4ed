// The pxk program run as a whole process: exit codes, which stream gets what, error reports, and
// the options listing against golden files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/os/system_error.hpp"
#include "common/process/process.hpp"
#include "support/files.hpp"
#include "support/held_port.hpp"
#include "support/port_block.hpp"
#include "support/run_pxk.hpp"
#include "support/scoped_env.hpp"
#include "support/system.hpp"

namespace {

namespace fs = std::filesystem;
using pxk::testing::slurp;

// Fixture and golden paths are built from the source directory the build hands in. The child gets
// them as arguments, and the error and listing tests compare what it prints byte for byte.
const std::string kSource = PXK_SOURCE_DIR;
const std::string kFixturePlan = kSource + "/tests/cli/data/plan.json";

using pxk::testing::Outcome;
using pxk::testing::run_pxk_alone;

// Without a newline, find gives npos and substr returns the whole string, so empty text gives "".
// The silent shutdown case relies on that.
std::string first_line(const std::string& s) {
  return s.substr(0, s.find('\n'));
}

// Each case starts its own process, so the rows do not depend on their order. Only the first line
// of the expected stream is compared; RejectedCommandLinesNameWhatIsWrong compares whole reports.
TEST(Program, ExitCodesAndStreams) {
  enum Stream { kOut, kErr };
  struct Case {
    std::vector<std::string> args;
    int code;
    Stream stream;      // where the text goes; the other stream stays empty
    std::string first;  // the first line of that text
  };
  // The codes follow one rule. Help that was asked for goes to stdout with 0. A command line that
  // cannot be used, including a group named without its subcommand, goes to stderr with 2. A
  // command that was accepted and then failed gives 1.
  const Case cases[] = {
      {{}, 2, kErr, "Pexara 部署助手：本地大模型一键部署（原型）"},
      {{"deploy", "--help"}, 0, kOut, "部署"},
      {{"help", "deploy"}, 0, kOut, "部署"},
      {{"help", "arena", "run"},
       0,
       kOut,
       "一条龙：说需求 → 回答追问 → 逐步确认执行 → 出错自动调用 A2A → 回报结果"},
      {{"arena", "run", "-h"},
       0,
       kOut,
       "一条龙：说需求 → 回答追问 → 逐步确认执行 → 出错自动调用 A2A → 回报结果"},
      {{"cloud"}, 2, kErr, "在线模型（Pexara Arena 端点，登录后可用）"},
      {{"--json", "arena"},
       2,
       kErr,
       "Pexara Arena A2A：要方案、问问题、排障、按方案部署（本程序作为部署 agent）"},
      {{"--json"}, 2, kErr, "error: A subcommand is required"},
      {{"deploy", "--model", "m", "--port", "70000"},
       2,
       kErr,
       "error: --port: Value 70000 not in range 0 to 65535"},
      {{"deploy"}, 2, kErr, "error: --model is required"},
      {{"arena", "ask", "two", "words"},
       2,
       kErr,
       "error: The following argument was not expected: words"},
      {{"detect", "--bogus"}, 2, kErr, "error: The following argument was not expected: --bogus"},
      {{"--version"}, 2, kErr, "error: A subcommand is required"},
      {{"help", "nothing"}, 2, kErr, "error: unrecognized subcommand 'nothing'"},
      {{"frobnicate"}, 2, kErr, "error: unrecognized subcommand 'frobnicate'"},
      {{"--plan", "missing.json", "detect"}, 1, kErr, "Error: 读取 missing.json"},
      // Deploying needs a Pexara Arena login first.
      {{"deploy", "--model", "m"},
       1,
       kErr,
       "Error: 请先登录：运行 pxk login，在浏览器里用 GitHub 登录 Pexara Arena"},
      // A session without a stored task fails before anything is sent.
      {{"arena", "status", "--session", "s", "--json"}, 1, kErr, "Error: 本机没有会话 s 的任务号"},
      // No service recorded in the data home: nothing to stop, nothing said.
      {{"shutdown"}, 0, kOut, ""},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    const Outcome o = run_pxk_alone(c.args);
    EXPECT_EQ(o.code, c.code) << joined;
    // The shutdown row is marked kOut with an empty first line, so together with the check of the
    // other stream it demands that both are empty or that stdout starts with a bare newline.
    const std::string& text = c.stream == kOut ? o.out : o.err;
    const std::string& other = c.stream == kOut ? o.err : o.out;
    EXPECT_EQ(first_line(text), c.first) << joined;
    // The other stream is compared whole, so one stray warning there fails the case.
    EXPECT_EQ(other, "") << joined;
  }
}

TEST(Program, RejectedCommandLinesNameWhatIsWrong) {
  // It starts with a newline because each Usage line already ends in one; the two together make
  // the blank line before the hint.
  const std::string hint = "\nFor more information, try '--help'.\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The Usage line names the deepest command that was recognised: "arena frob x" is reported under
  // "pxk arena". Surplus arguments are listed in the order typed, options among them, and the
  // wording changes between one (argument was) and several (arguments were).
  const Case cases[] = {
      {{"frobnicate"},
       "error: unrecognized subcommand 'frobnicate'\n\nUsage: pxk [OPTIONS] SUBCOMMAND\n" + hint},
      {{"--json", "frobnicate", "--plan", "p.json"},
       "error: unrecognized subcommand 'frobnicate'\n\nUsage: pxk [OPTIONS] SUBCOMMAND\n" + hint},
      {{"arena", "frob", "x"},
       "error: unrecognized subcommand 'frob'\n\nUsage: pxk arena [OPTIONS] SUBCOMMAND\n" + hint},
      {{"detect", "a", "--bogus", "c"},
       "error: The following arguments were not expected: a --bogus c\n\n"
       "Usage: pxk detect [OPTIONS]\n" +
           hint},
      {{"arena", "ask", "one", "two", "three"},
       "error: The following arguments were not expected: two three\n\n"
       "Usage: pxk arena ask [OPTIONS] QUESTION\n" +
           hint},
      // What the user typed is echoed through the console-safe printer.
      {{"detect", "\x1b[2J"},
       "error: The following argument was not expected: \\x1b[2J\n\nUsage: pxk detect [OPTIONS]\n" +
           hint},
  };
  for (const auto& c : cases) {
    const Outcome o = run_pxk_alone(c.args);
    // The expected report labels a wrong exit code, as the arguments may hold control characters.
    EXPECT_EQ(o.code, 2) << c.err;
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
  }
}

// Whatever the reason a port is refused, the message is the same range error with the typed text
// echoed unchanged. The list covers a hex prefix, signs, blanks, nothing at all, 65536 as the
// first value too large, an exponent, a number beyond 64 bits and a digit outside ASCII.
TEST(Program, PortsAreDecimalFrom0To65535) {
  const std::string hint = "\nFor more information, try '--help'.\n";
  for (const std::string typed :
       {"0x10", "+5", " 5", "5 ", "", "65536", "-1", "1e3", "99999999999999999999", "１"}) {
    // Both commands that take a port are tried. deploy gets a model as well, since otherwise its
    // missing --model could be the error reported.
    const std::pair<std::vector<std::string>, std::string> commands[] = {
        {{"deploy", "--model", "m", "--port", typed}, "deploy"},
        {{"serve", "--port", typed}, "serve"},
    };
    for (const auto& [args, command] : commands) {
      const Outcome o = run_pxk_alone(args);
      EXPECT_EQ(o.code, 2) << command << " '" << typed << "'";
      EXPECT_EQ(o.err, "error: --port: Value " + typed + " not in range 0 to 65535\n\nUsage: pxk " +
                           command + " [OPTIONS]\n" + hint);
    }
  }
  // Leading zeros are decimal too: the command line is taken and the command runs (here into a
  // port held busy, so that it ends at once).
  const uint16_t port = pxk::testing::own_port_block() + 99;
  // It must stay alive until the child has ended; if the port were free, serve would start and
  // keep running.
  const pxk::testing::HeldPort busy(port);
  // With port 20099 the child is given 020099. A parser that took the leading zero for octal would
  // stumble over the 9s.
  const Outcome o = run_pxk_alone({"serve", "--port", "0" + std::to_string(port)});
  // Code 1 and not 2 shows that the port passed the command line check and that the failure came
  // from opening it.
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "Error: " + pxk::testing::port_in_use_text() + "\n");
}

TEST(Program, OutsideTextIsShownEscaped) {
  const std::string plan = kSource + "/tests/cli/data/control_plan.json";
  const Outcome text = run_pxk_alone({"--plan", plan, "options"});
  EXPECT_EQ(text.code, 0);
  EXPECT_EQ(text.out,
            "方案来源：plan\\x1b]0;owned\\x07\n\n部署方式：\n"
            "  q\\x1b[2Jx        Q\\tX\n"
            "                   line\\rover\n\n模型：\n"
            "  m\\u{9b}2J        M\\x7f，至少 4 GB 内存。ok\\x00\n");
  // JSON keeps its own escapes; DEL and the C1 controls get them too.
  const Outcome json = run_pxk_alone({"--plan", plan, "options", "--json"});
  EXPECT_EQ(json.code, 0);
  // The raw literals join into a single line, so every backslash here is a character of the
  // output. The minimum memory stays the number 4.0 in JSON, where the text listing shows 4 GB.
  EXPECT_EQ(
      json.out,
      R"({"frameworks":[{"description":"line\rover","id":"q\u001b[2Jx","name":"Q\tX",)"
      R"("recommended":false,"status":"supported","uses_quillox":false}],"models":[{"gguf":null,)"
      R"("id":"m\u009b2J","llamacpp_args":[],"min_memory_gb":4.0,"name":"M\u007f",)"
      R"("note":"ok\u0000","quillox_name":null,"recommended":false}]})"
      "\n");
  // The error report too: here the path as typed. A name with ESC in it names nothing on POSIX
  // (ENOENT) and is no valid name on Windows (ERROR_INVALID_NAME).
#ifdef _WIN32
  constexpr int kNoSuchName = 123;
#else
  constexpr int kNoSuchName = 2;
#endif
  // The hex escape in the literal ends at the bracket, which is no hex digit, so the child
  // receives one real ESC byte.
  const Outcome missing = run_pxk_alone({"--plan", "\x1b[31mx.json", "detect"});
  EXPECT_EQ(missing.code, 1);
  // The cause is looked up for the error number at run time, so no platform's wording is written
  // into the test.
  EXPECT_EQ(missing.err, "Error: 读取 \\x1b[31mx.json\n\nCaused by:\n    " +
                             pxk::os::system_message(kNoSuchName) + "\n");
}

TEST(Program, PlanErrorsAreReportedWithTheirCauses) {
  const Outcome missing = run_pxk_alone({"--plan", "missing.json", "detect"});
  // Number 2 means "no such file" both as a POSIX errno and as a Windows error code, so this needs
  // no platform switch.
  EXPECT_EQ(missing.err,
            "Error: 读取 missing.json\n\nCaused by:\n    " + pxk::os::system_message(2) + "\n");
  EXPECT_EQ(missing.out, "");
  // Every subcommand needs the plan, even those that do not use it.
  const Outcome malformed =
      run_pxk_alone({"options", "--plan", "tests/cli/data/malformed_plan.json"});
  EXPECT_EQ(malformed.code, 1);
  // The path is reported as typed, relative here, so the child has to run where tests/cli/data can
  // be reached.
  EXPECT_EQ(malformed.err,
            "Error: 解析 tests/cli/data/malformed_plan.json\n\nCaused by:\n"
            "    expected value at line 2 column 18\n");
}

TEST(Program, OptionsMatchTheGoldenFiles) {
  struct Case {
    std::vector<std::string> args;
    std::string golden;
  };
  // The rows pair the text and JSON forms, each with the fixture plan and with none given, and put
  // the global options both before and after the subcommand.
  const Case cases[] = {
      {{"--plan", kFixturePlan, "options"}, "options_fixture.txt"},
      {{"options", "--json", "--plan", kFixturePlan}, "options_fixture.json"},
      {{"options"}, "options_builtin.txt"},
      {{"--json", "options"}, "options_builtin.json"},
  };
  for (const auto& c : cases) {
    const Outcome o = run_pxk_alone(c.args);
    EXPECT_EQ(o.code, 0) << c.golden;
    EXPECT_EQ(o.err, "") << c.golden;
    EXPECT_EQ(o.out, slurp(kSource + "/tests/cli/golden/" + c.golden)) << c.golden;
  }
}

TEST(Program, DetectPrintsThisMachine) {
  if (pxk::testing::under_wine()) GTEST_SKIP() << pxk::testing::kNoPowerShell;
  const Outcome text = run_pxk_alone({"detect"});
  EXPECT_EQ(text.code, 0);
  // The values differ from machine to machine, so only the start and end of the output can be
  // fixed.
  EXPECT_TRUE(text.out.starts_with("系统：")) << text.out;
  EXPECT_EQ(text.err, "");
  const Outcome json = run_pxk_alone({"detect", "--json"});
  EXPECT_EQ(json.code, 0);
  // This JSON is indented over several lines, unlike the one-line JSON of the options command.
  EXPECT_TRUE(json.out.starts_with("{\n  \"os\": ")) << json.out;
  EXPECT_TRUE(json.out.ends_with("\n}\n")) << json.out;
  EXPECT_EQ(json.out.find("提示"), std::string::npos);
}

}  // namespace
