/*
 * Pins the command line's grammar by parsing argument lists without running a command.
 * `Cli::parse` gives either a `Cli`, whose `command` variant holds the chosen command, or a
 * `ParseExit` with a code and texts. The helpers `parsed` and `rejected` each expect one of the
 * two, and `as` then opens the variant, twice for the nested arena and cloud commands.
 */
#include <gtest/gtest.h>

#include "cli/cli.hpp"

namespace pxk::cli {
namespace {

// A rejection is recorded as a failure without ending the test; the default `Cli` lets the
// remaining checks go on.
Cli parsed(std::vector<std::string> args) {
  args.insert(args.begin(), "pxk");
  auto outcome = Cli::parse(args);
  if (auto* exit = std::get_if<ParseExit>(&outcome)) {
    ADD_FAILURE() << "rejected: " << exit->err;
    return Cli{};
  }
  return std::get<Cli>(outcome);
}

// Returns -1 when the line was accepted, a value that matches neither the 2 of an error nor the 0
// of help.
int rejected(std::vector<std::string> args) {
  args.insert(args.begin(), "pxk");
  auto outcome = Cli::parse(args);
  auto* exit = std::get_if<ParseExit>(&outcome);
  return exit ? exit->code : -1;
}

// The result refers into `v`. When `v` belongs to a temporary it lasts only to the end of the full
// expression, so callers copy it with `const auto` or read a field at once. A wrong alternative
// fails the test and yields a shared empty value, not a null access.
template <class T, class V>
const T& as(const V& v) {
  static const T none{};
  const T* p = std::get_if<T>(&v);
  EXPECT_NE(p, nullptr);
  return p ? *p : none;
}

TEST(CommandTable, DefaultsAndAbsentValues) {
  const auto d = as<command::Deploy>(parsed({"deploy", "--model", "m"}).command);
  EXPECT_EQ(d.framework, "quillox");
  EXPECT_EQ(d.backend, "vulkan");
  EXPECT_EQ(d.model, "m");
  EXPECT_FALSE(d.port);
  const auto d2 = as<command::Deploy>(
      parsed({"deploy", "--model", "m", "--backend", "anything", "--port", "0"}).command);
  // The parser takes the backend as free text and does not check it against a list.
  EXPECT_EQ(d2.backend, "anything");
  // Port 0 is a value that was given, distinct from no port at all.
  EXPECT_EQ(d2.port, 0);
  EXPECT_EQ(as<command::Serve>(parsed({"serve", "--port", "65535"}).command).port, 65535);
  EXPECT_FALSE(as<command::Serve>(parsed({"serve"}).command).port);

  const auto login = as<command::Login>(parsed({"login", "--email", "a@b.c"}).command);
  EXPECT_EQ(login.email, "a@b.c");
  EXPECT_FALSE(login.code);
  EXPECT_FALSE(login.no_browser);
  EXPECT_TRUE(as<command::Login>(parsed({"login", "--no-browser"}).command).no_browser);

  EXPECT_FALSE(as<command::Stop>(parsed({"stop"}).command).framework);
  EXPECT_EQ(as<command::Stop>(parsed({"stop", "--framework", "llamacpp-vulkan"}).command).framework,
            "llamacpp-vulkan");

  // Leaving the note out and giving an empty one must be the same to the command.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"arena", "result", "--session", "s"},
                                             {"arena", "result", "--session", "s", "--note", ""}}) {
    const auto r = as<arena_command::Result>(as<command::Arena>(parsed(args).command).command);
    EXPECT_EQ(r.session, "s");
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.note, "");
  }
  const auto issue = as<arena_command::Issue>(
      as<command::Arena>(
          parsed({"arena", "issue", "--session", "s", "--step", "3", " x y "}).command)
          .command);
  EXPECT_EQ(issue.step, "3");
  EXPECT_EQ(issue.error_text, " x y ");  // as typed
  const auto ask = as<arena_command::Ask>(
      as<command::Arena>(parsed({"arena", "ask", "two words"}).command).command);
  EXPECT_EQ(ask.question, "two words");
  const auto chat = as<cloud_command::Chat>(
      as<command::Cloud>(parsed({"cloud", "chat", "hi", "--model", "x"}).command).command);
  EXPECT_EQ(chat.message, "hi");
  EXPECT_EQ(chat.model, "x");
  // Commands without fields are checked by their position in the variant: 0 is detect, 1 options,
  // 8 cloud. Reordering the alternatives changes these numbers.
  EXPECT_EQ(parsed({"cloud", "models"}).command.index(), 8u);
}

// The value decides, not the length: "013405" is decimal 13405 and not octal, and 65535 is
// accepted behind any of the zeros shown.
TEST(CommandTable, PortsAreDecimalDigits) {
  const std::pair<std::string, uint16_t> accepted[] = {
      {"0", 0},
      {"80", 80},
      {"013405", 13405},
      {"65535", 65535},
      {"000000000000000000065535", 65535},
  };
  for (const auto& [typed, port] : accepted) {
    EXPECT_EQ(as<command::Deploy>(parsed({"deploy", "--model", "m", "--port", typed}).command).port,
              port)
        << typed;
    // Also covers the form with an equals sign.
    EXPECT_EQ(as<command::Serve>(parsed({"serve", "--port=" + typed}).command).port, port) << typed;
  }
}

TEST(CommandTable, GlobalOptionsAtEveryLevel) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--json", "detect"}, {"detect", "--json"}, {"--json", "--plan", "p.json", "detect"}}) {
    EXPECT_TRUE(parsed(args).json);
    EXPECT_EQ(parsed(args).command.index(), 0u);
  }
  // Global options typed after a nested command still end up in the outermost `Cli`.
  const Cli nested = parsed({"arena", "status", "--session", "s", "--json", "--plan", "p.json"});
  EXPECT_TRUE(nested.json);
  EXPECT_EQ(nested.plan, "p.json");
  EXPECT_EQ(as<arena_command::Status>(as<command::Arena>(nested.command).command).session, "s");
  const Cli plain = parsed({"options"});
  EXPECT_FALSE(plain.json);
  EXPECT_FALSE(plain.plan);
  EXPECT_EQ(plain.command.index(), 1u);
  EXPECT_EQ(parsed({"--plan=q.json", "status"}).plan, "q.json");
}

TEST(CommandTable, RejectedCommandLines) {
  // Among the cases: no command, a missing required option or argument, a port over 65535 or not
  // made of digits, an option without its value, unquoted words that become a surplus argument,
  // and unknown names, also after help.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--json"},
      {"deploy"},
      {"deploy", "--model", "m", "--port", "70000"},
      {"deploy", "--model", "m", "--port", "-1"},
      {"deploy", "--model", "m", "--port", "x"},
      {"serve", "--port"},
      {"arena", "ask", "two", "words"},
      {"arena", "answer", "text"},
      {"arena", "issue", "--session", "s", "e"},
      {"cloud", "chat"},
      {"cloud", "--json"},
      {"--version"},
      {"detect", "extra"},
      {"nothing"},
      {"arena", "nothing"},
      {"help", "arena", "nothing"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_EQ(rejected(args), 2) << joined;
  }
  // Help also leaves the parser through `ParseExit`, but with code 0.
  EXPECT_EQ(rejected({"help"}), 0);
  EXPECT_EQ(rejected({"arena", "help", "ask"}), 0);
  EXPECT_EQ(rejected({"stop", "--help"}), 0);
}

TEST(CommandTable, HelpTextsOfTheDeclaration) {
  auto help = [](std::vector<std::string> args) {
    args.insert(args.begin(), "pxk");
    auto outcome = Cli::parse(args);
    // Throws if the line was parsed as a command, which fails the test.
    return std::get<ParseExit>(outcome).out;
  };
  const std::string deploy = help({"deploy", "--help"});
  // The spaces inside these texts count, so they pin the column of the descriptions as well as the
  // marks for a default (=quillox) and for a required option.
  for (const char* want :
       {"Usage: pxk deploy [OPTIONS]", "--framework FRAMEWORK=quillox",
        "部署方式：quillox（推荐）/ llamacpp-vulkan / llamacpp-cpu",
        "--model MODEL REQUIRED      模型 id（见 options）",
        "--backend BACKEND=vulkan    Quillox 路径下的 llama.cpp 后端：vulkan / tessik / cpu / auto",
        "--port PORT"}) {
    EXPECT_NE(deploy.find(want), std::string::npos) << want << "\n" << deploy;
  }
  // Both ways of asking must give the identical text.
  EXPECT_EQ(help({"help", "deploy"}), deploy);
  const std::string run = help({"help", "arena", "run"});
  EXPECT_NE(run.find("Usage: pxk arena run [OPTIONS] NEED"), std::string::npos) << run;
  EXPECT_NE(run.find("需求原文，例如“部署一个能写代码的模型”"), std::string::npos) << run;
  const std::string top = help({"--help"});
  for (const char* want :
       {"--plan PLAN                 方案文件（默认用内置方案；以后由 A2A 下发）",
        "--json                      输出 JSON", "stop                        停止服务"}) {
    EXPECT_NE(top.find(want), std::string::npos) << want;
  }
  EXPECT_NE(help({"serve", "-h"}).find("端口，默认从 13400 起找空闲端口"), std::string::npos);
  EXPECT_NE(help({"login", "-h"}).find("不自动打开浏览器，只显示地址"), std::string::npos);
  EXPECT_NE(help({"stop", "-h"}).find("只停这个部署方式；不填则全部停止（含本地服务接口）"),
            std::string::npos);
}

}  // namespace
}  // namespace pxk::cli
