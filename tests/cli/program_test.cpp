// The pxk program run as a whole process: exit codes, which stream gets what, error reports, and
// the options listing against golden files.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/files.hpp"

namespace {

namespace fs = std::filesystem;
using pxk::testing::slurp;

const std::string kSource = PXK_SOURCE_DIR;
const std::string kFixturePlan = kSource + "/tests/cli/data/plan.json";

std::string quoted(const std::string& arg) {
  std::string q = "'";
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Outcome {
  int code = -1;
  std::string out, err;
};

// Runs pxk with `args` in a scratch data home, standard input from /dev/null.
Outcome run_pxk(const std::vector<std::string>& args) {
  static int counter = 0;
  const fs::path dir = fs::temp_directory_path() /
                       ("pxk-cli-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::create_directories(dir);
  std::string cmd = "cd " + quoted(kSource) + " && PXK_HOME=" + quoted((dir / "home").string()) +
                    " " + quoted(PXK_PROGRAM);
  for (const auto& a : args) cmd.append(" ").append(quoted(a));
  cmd += " </dev/null >" + quoted((dir / "out").string()) + " 2>" + quoted((dir / "err").string());
  const int status = std::system(cmd.c_str());
  Outcome o;
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.out = slurp(dir / "out");
  o.err = slurp(dir / "err");
  fs::remove_all(dir);
  return o;
}

std::string first_line(const std::string& s) {
  return s.substr(0, s.find('\n'));
}

TEST(Program, ExitCodesAndStreams) {
  enum Stream { kOut, kErr };
  struct Case {
    std::vector<std::string> args;
    int code;
    Stream stream;      // where the text goes; the other stream stays empty
    std::string first;  // the first line of that text
  };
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
      {{"--plan", "missing.json", "detect"}, 1, kErr, "Error: 读取 missing.json"},
      // Arms still to be built say so plainly and fail.
      {{"deploy", "--model", "m"}, 1, kErr, "Error: pxk deploy 还不可用（尚未实现）"},
      {{"arena", "status", "--session", "s", "--json"},
       1,
       kErr,
       "Error: pxk arena 还不可用（尚未实现）"},
      {{"shutdown"}, 1, kErr, "Error: pxk shutdown 还不可用（尚未实现）"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    const Outcome o = run_pxk(c.args);
    EXPECT_EQ(o.code, c.code) << joined;
    const std::string& text = c.stream == kOut ? o.out : o.err;
    const std::string& other = c.stream == kOut ? o.err : o.out;
    EXPECT_EQ(first_line(text), c.first) << joined;
    EXPECT_EQ(other, "") << joined;
  }
}

TEST(Program, PlanErrorsAreReportedWithTheirCauses) {
  const Outcome missing = run_pxk({"--plan", "missing.json", "detect"});
  EXPECT_EQ(missing.err,
            "Error: 读取 missing.json\n\nCaused by:\n    No such file or directory (os error 2)\n");
  EXPECT_EQ(missing.out, "");
  // Every subcommand needs the plan, even those that do not use it.
  const Outcome malformed = run_pxk({"options", "--plan", "tests/cli/data/malformed_plan.json"});
  EXPECT_EQ(malformed.code, 1);
  EXPECT_EQ(malformed.err,
            "Error: 解析 tests/cli/data/malformed_plan.json\n\nCaused by:\n"
            "    expected value at line 2 column 18\n");
}

TEST(Program, OptionsMatchTheGoldenFiles) {
  struct Case {
    std::vector<std::string> args;
    std::string golden;
  };
  const Case cases[] = {
      {{"--plan", kFixturePlan, "options"}, "options_fixture.txt"},
      {{"options", "--json", "--plan", kFixturePlan}, "options_fixture.json"},
      {{"options"}, "options_builtin.txt"},
      {{"--json", "options"}, "options_builtin.json"},
  };
  for (const auto& c : cases) {
    const Outcome o = run_pxk(c.args);
    EXPECT_EQ(o.code, 0) << c.golden;
    EXPECT_EQ(o.err, "") << c.golden;
    EXPECT_EQ(o.out, slurp(kSource + "/tests/cli/golden/" + c.golden)) << c.golden;
  }
}

TEST(Program, DetectPrintsThisMachine) {
  const Outcome text = run_pxk({"detect"});
  EXPECT_EQ(text.code, 0);
  EXPECT_TRUE(text.out.starts_with("系统：")) << text.out;
  EXPECT_EQ(text.err, "");
  const Outcome json = run_pxk({"detect", "--json"});
  EXPECT_EQ(json.code, 0);
  EXPECT_TRUE(json.out.starts_with("{\n  \"os\": ")) << json.out;
  EXPECT_TRUE(json.out.ends_with("\n}\n")) << json.out;
  EXPECT_EQ(json.out.find("提示"), std::string::npos);
}

}  // namespace
