// The command-line grammar of pxk (names, value names, defaults, help texts) and its parse into a
// Cli record. Help goes to standard output with 0; a rejected command line to standard error
// with 2.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "cli/cli.hpp"

namespace pxk::cli {

namespace {

constexpr const char* kProgram = "pxk";
constexpr const char* kHelpFlag = "-h,--help";
constexpr const char* kHelpFlagText = "Print this help message and exit";
constexpr const char* kHelpCommandText =
    "Print this message or the help of the given subcommand(s)";

// Where CLI11 stores what it matched; moved into the Cli record once parsing succeeded.
struct Matched {
  std::string plan;
  bool json = false;
  command::Deploy deploy;
  int deploy_port = 0;
  int serve_port = 0;
  std::string login_email, login_code;
  bool login_no_browser = false;
  cloud_command::Chat cloud_chat;
  std::string cloud_chat_model;
  arena_command::Run arena_run;
  arena_command::Start arena_start;
  arena_command::Answer arena_answer;
  arena_command::Issue arena_issue;
  arena_command::Result arena_result;
  arena_command::Status arena_status;
  arena_command::Ask arena_ask;
  std::string stop_framework;
};

struct Table {
  std::unique_ptr<CLI::App> app;
  Matched m;
  CLI::Option* plan = nullptr;
  CLI::Option* deploy_port = nullptr;
  CLI::Option* serve_port = nullptr;
  CLI::Option* login_email = nullptr;
  CLI::Option* login_code = nullptr;
  CLI::Option* cloud_chat_model = nullptr;
  CLI::Option* stop_framework = nullptr;
  std::vector<std::string> help_path;  // words after a `help` subcommand
};

// A level that requires a subcommand and offers `help [COMMAND]…`.
void make_group(CLI::App* level) {
  level->require_subcommand(1);
  CLI::App* help = level->add_subcommand("help", kHelpCommandText);
  // Everything after `help` is the path of a command; no option or subcommand is matched there.
  help->prefix_command();
  help->fallthrough(false);
  help->set_help_flag();
}

CLI::App* add_command(CLI::App* parent, const char* name, const char* about) {
  CLI::App* sub = parent->add_subcommand(name, about);
  sub->set_help_flag(kHelpFlag, kHelpFlagText);
  return sub;
}

CLI::Option* port_option(CLI::App* sub, int& target, const char* help) {
  return sub->add_option("--port", target, help)
      ->type_name("PORT")
      ->check(CLI::Range(0, 65535).description(""));
}

void declare(Table& t) {
  t.app = std::make_unique<CLI::App>("Pexara 部署助手：本地大模型一键部署（原型）", kProgram);
  CLI::App* app = t.app.get();
  Matched& m = t.m;
  app->set_help_flag(kHelpFlag, kHelpFlagText);
  // Global options are accepted after any subcommand too: children created after this inherit it.
  app->fallthrough();
  t.plan = app->add_option("--plan", m.plan, "方案文件（默认用内置方案；以后由 A2A 下发）")
               ->type_name("PLAN");
  app->add_flag("--json", m.json, "输出 JSON");

  add_command(app, "detect", "检测本机硬件");
  add_command(app, "options", "列出可选的部署方式和模型");

  CLI::App* deploy = add_command(app, "deploy", "部署");
  deploy
      ->add_option("--framework", m.deploy.framework,
                   "部署方式：quillox（推荐）/ llamacpp-vulkan / llamacpp-cpu")
      ->type_name("FRAMEWORK")
      ->default_val("quillox");
  deploy->add_option("--model", m.deploy.model, "模型 id（见 options）")
      ->type_name("MODEL")
      ->required();
  deploy
      ->add_option("--backend", m.deploy.backend,
                   "Quillox 路径下的 llama.cpp 后端：vulkan / tessik / cpu / auto")
      ->type_name("BACKEND")
      ->default_val("vulkan");
  t.deploy_port = port_option(deploy, m.deploy_port, "");

  add_command(app, "status", "查看已部署的服务");
  CLI::App* serve =
      add_command(app, "serve", "启动本地服务接口（给桌面界面、Cherry Studio 等前端调用）");
  t.serve_port = port_option(serve, m.serve_port, "端口，默认从 13400 起找空闲端口");

  CLI::App* login = add_command(
      app, "login",
      "登录（使用本程序必须先登录）：默认打开浏览器用 GitHub 登录 Pexara Arena 并授权本机；也可 "
      "--email 发验证码、--code 校验");
  t.login_email = login->add_option("--email", m.login_email)->type_name("EMAIL");
  t.login_code = login->add_option("--code", m.login_code)->type_name("CODE");
  login->add_flag("--no-browser", m.login_no_browser, "不自动打开浏览器，只显示地址");

  add_command(app, "logout",
              "退出登录（在 Pexara Arena 吊销本机授权；与 pexara-mcp 共用登录，一起退出）");
  add_command(app, "whoami", "查看登录状态");

  CLI::App* cloud = add_command(app, "cloud", "在线模型（Pexara Arena 端点，登录后可用）");
  add_command(cloud, "models", "列出可用的在线模型");
  CLI::App* chat = add_command(cloud, "chat", "问在线模型一句话（测试用）");
  chat->add_option("MESSAGE", m.cloud_chat.message)->type_name("")->required();
  t.cloud_chat_model = chat->add_option("--model", m.cloud_chat_model)->type_name("MODEL");
  make_group(cloud);

  CLI::App* arena = add_command(
      app, "arena", "Pexara Arena A2A：要方案、问问题、排障、按方案部署（本程序作为部署 agent）");
  add_command(arena, "profile", "显示将发给 A2A 的本机配置（已脱敏）");
  CLI::App* run = add_command(
      arena, "run", "一条龙：说需求 → 回答追问 → 逐步确认执行 → 出错自动调用 A2A → 回报结果");
  run->add_option("NEED", m.arena_run.need, "需求原文，例如“部署一个能写代码的模型”")
      ->type_name("")
      ->required();
  CLI::App* start = add_command(arena, "start", "只要方案，不执行");
  start->add_option("NEED", m.arena_start.need)->type_name("")->required();
  CLI::App* answer = add_command(arena, "answer", "回答追问或要求修改方案");
  answer->add_option("--session", m.arena_answer.session)->type_name("SESSION")->required();
  answer->add_option("TEXT", m.arena_answer.text)->type_name("")->required();
  CLI::App* issue = add_command(arena, "issue", "上报某一步的报错，拿回修复办法");
  issue->add_option("--session", m.arena_issue.session)->type_name("SESSION")->required();
  issue->add_option("--step", m.arena_issue.step)->type_name("STEP")->required();
  issue->add_option("ERROR_TEXT", m.arena_issue.error_text)->type_name("")->required();
  CLI::App* result = add_command(arena, "result", "结束会话并回报结果");
  result->add_option("--session", m.arena_result.session)->type_name("SESSION")->required();
  result->add_flag("--success", m.arena_result.success);
  result->add_option("--note", m.arena_result.note)->type_name("NOTE")->default_val("");
  CLI::App* status = add_command(arena, "status", "查看会话当前状态");
  status->add_option("--session", m.arena_status.session)->type_name("SESSION")->required();
  CLI::App* ask = add_command(arena, "ask", "问 Norvane GPU / Tessik / Calvix AI 相关问题");
  ask->add_option("QUESTION", m.arena_ask.question)->type_name("")->required();
  make_group(arena);

  add_command(app, "shutdown", "只停止本地服务接口（pxk serve），不动已部署的模型服务");
  CLI::App* stop = add_command(app, "stop", "停止服务");
  t.stop_framework = stop->add_option("--framework", m.stop_framework,
                                      "只停这个部署方式；不填则全部停止（含本地服务接口）")
                         ->type_name("FRAMEWORK");
  make_group(app);
}

// The selected command path below `app` ("pxk arena run"), and its deepest command.
const CLI::App* deepest(const CLI::App* app, std::string& path) {
  path = app->get_name();
  for (;;) {
    const auto subs = app->get_subcommands();
    if (subs.empty() || subs.front()->get_name() == "help") return app;
    app = subs.front();
    path += " " + app->get_name();
  }
}

std::string parent_path(const CLI::App* app) {
  std::string path;
  for (const CLI::App* p = app->get_parent(); p; p = p->get_parent()) {
    path = p->get_name() + (path.empty() ? "" : " " + path);
  }
  return path;
}

// The help screen of `app` itself (App::help would descend into a selected subcommand).
std::string help_of(const CLI::App* app) {
  const std::string parents = parent_path(app);
  const std::string path = parents.empty() ? app->get_name() : parents + " " + app->get_name();
  return app->get_formatter()->make_help(app, path, CLI::AppFormatMode::Normal);
}

// The usage line of `app` and the hint that follows it in every error.
std::string usage_of(const CLI::App* app) {
  const std::string parents = parent_path(app);
  const std::string path = parents.empty() ? app->get_name() : parents + " " + app->get_name();
  return CLI::Formatter().make_usage(app, path) + "\nFor more information, try '--help'.\n";
}

// The parser's error: its message, the usage of the command concerned and a hint; a missing
// subcommand gets the whole help of its level, with the list of subcommands.
std::string failure_text(const CLI::App* top, const CLI::Error& e) {
  std::string path;
  const CLI::App* at = deepest(top, path);
  std::string out = "error: " + std::string(e.what()) + "\n\n";
  if (e.get_name() == "RequiredError" && at->get_require_subcommand_min() > 0 &&
      at->get_subcommands().empty()) {
    out += help_of(at);
  } else {
    out += usage_of(at);
  }
  return out;
}

// `help [COMMAND]…` below `level`: the help of that command, or an error for an unknown name.
ParseExit help_command(const CLI::App* level, const std::vector<std::string>& words) {
  const CLI::App* at = level;
  for (const auto& w : words) {
    const CLI::App* next = nullptr;
    for (const CLI::App* sub : at->get_subcommands({})) {
      if (sub->get_name() == w && w != "help") next = sub;
    }
    if (!next) {
      return ParseExit{2, "", "error: unrecognized subcommand '" + w + "'\n\n" + usage_of(at)};
    }
    at = next;
  }
  return {0, help_of(at), ""};
}

// A group (`pxk`, `pxk cloud`, `pxk arena`) given no argument at all shows its help instead of an
// error. Only global options may come before the group's name.
const CLI::App* bare_group(const CLI::App* app, const std::vector<std::string>& args) {
  if (args.size() <= 1) return app;
  size_t i = 1;
  while (i < args.size()) {
    if (args[i] == "--json" || args[i].starts_with("--plan=")) {
      ++i;
    } else if (args[i] == "--plan" && i + 1 < args.size()) {
      i += 2;
    } else {
      break;
    }
  }
  if (i + 1 != args.size()) return nullptr;
  if (args[i] != "cloud" && args[i] != "arena") return nullptr;
  return app->get_subcommand(args[i]);
}

template <class T>
std::optional<T> given(const CLI::Option* opt, const T& value) {
  return opt->count() ? std::optional<T>(value) : std::nullopt;
}

Commands record(const CLI::App* app, Table& t) {
  Matched& m = t.m;
  const CLI::App* sub = app->get_subcommands().front();
  const std::string& name = sub->get_name();
  if (name == "detect") return command::Detect{};
  if (name == "options") return command::Options{};
  if (name == "deploy") {
    command::Deploy d = m.deploy;
    if (t.deploy_port->count()) d.port = static_cast<uint16_t>(m.deploy_port);
    return d;
  }
  if (name == "status") return command::Status{};
  if (name == "serve") {
    command::Serve s;
    if (t.serve_port->count()) s.port = static_cast<uint16_t>(m.serve_port);
    return s;
  }
  if (name == "login") {
    return command::Login{given(t.login_email, m.login_email), given(t.login_code, m.login_code),
                          m.login_no_browser};
  }
  if (name == "logout") return command::Logout{};
  if (name == "whoami") return command::Whoami{};
  if (name == "cloud") {
    const std::string& c = sub->get_subcommands().front()->get_name();
    if (c == "models") return command::Cloud{cloud_command::Models{}};
    cloud_command::Chat chat = m.cloud_chat;
    chat.model = given(t.cloud_chat_model, m.cloud_chat_model);
    return command::Cloud{chat};
  }
  if (name == "arena") {
    const std::string& a = sub->get_subcommands().front()->get_name();
    if (a == "profile") return command::Arena{arena_command::Profile{}};
    if (a == "run") return command::Arena{m.arena_run};
    if (a == "start") return command::Arena{m.arena_start};
    if (a == "answer") return command::Arena{m.arena_answer};
    if (a == "issue") return command::Arena{m.arena_issue};
    if (a == "result") return command::Arena{m.arena_result};
    if (a == "status") return command::Arena{m.arena_status};
    return command::Arena{m.arena_ask};
  }
  if (name == "shutdown") return command::Shutdown{};
  return command::Stop{given(t.stop_framework, m.stop_framework)};
}

}  // namespace

std::variant<Cli, ParseExit> Cli::try_parse(const std::vector<std::string>& args) {
  Table t;
  declare(t);
  CLI::App* app = t.app.get();
  if (const CLI::App* group = bare_group(app, args)) return ParseExit{2, "", help_of(group)};

  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  if (!reversed.empty()) reversed.pop_back();
  try {
    app->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    std::string path;
    return ParseExit{0, help_of(deepest(app, path)), ""};
  } catch (const CLI::CallForAllHelp&) {
    std::string path;
    return ParseExit{0, help_of(deepest(app, path)), ""};
  } catch (const CLI::ParseError& e) {
    return ParseExit{2, "", failure_text(app, e)};
  }

  // `help [COMMAND]…` at any group level.
  std::string path;
  const CLI::App* at = app;
  for (;;) {
    const auto subs = at->get_subcommands();
    if (subs.empty()) break;
    if (subs.front()->get_name() == "help") {
      return help_command(at, subs.front()->remaining());
    }
    at = subs.front();
  }

  Cli cli;
  if (t.plan->count()) cli.plan = t.m.plan;
  cli.json = t.m.json;
  cli.command = record(app, t);
  return cli;
}

Cli Cli::parse(const std::vector<std::string>& args) {
  auto outcome = try_parse(args);
  if (auto* cli = std::get_if<Cli>(&outcome)) return std::move(*cli);
  const auto& exit = std::get<ParseExit>(outcome);
  std::fwrite(exit.out.data(), 1, exit.out.size(), stdout);
  std::fwrite(exit.err.data(), 1, exit.err.size(), stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(exit.code);
}

}  // namespace pxk::cli
