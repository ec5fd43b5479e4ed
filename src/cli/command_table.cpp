// The command table of pxk: names, value names, defaults and help texts, one declaration per
// subcommand, each binding its arguments straight to the fields of its record.

#include "cli/command_table.hpp"

#include <CLI/CLI.hpp>
#include <string_view>
#include <type_traits>

#include "common/text.hpp"
#include "core/deploy/request.hpp"

namespace pxk::cli {

namespace {

constexpr const char* kProgram = "pxk";
constexpr const char* kHelpFlag = "-h,--help";
constexpr const char* kHelpFlagText = "Print this help message and exit";
constexpr const char* kHelpCommandText =
    "Print this message or the help of the given subcommand(s)";
constexpr unsigned kMaxPort = 65535;

// A port as typed: decimal digits only, 0 to 65535; leading zeros are allowed ("013405" is
// 13405). CLI11's own integer reading takes "0x10" as hex, "013405" as octal and lets "+5" and
// " 5" through, so ports are read here.
std::optional<uint16_t> decimal_port(std::string_view typed) {
  const std::optional<uint64_t> port = text::parse_decimal(typed, 0, kMaxPort);
  if (!port) return std::nullopt;
  return static_cast<uint16_t>(*port);
}

// The check of a port option, with CLI11's text for a value out of range.
CLI::Validator port_check() {
  return CLI::Validator(
      [](std::string& typed) {
        if (decimal_port(typed)) return std::string();
        return "Value " + typed + " not in range 0 to " + std::to_string(kMaxPort);
      },
      "");
}

CLI::App* add_command(CLI::App* parent, const char* name, const char* about) {
  CLI::App* sub = parent->add_subcommand(name, about);
  sub->set_help_flag(kHelpFlag, kHelpFlagText);
  return sub;
}

// A level that requires a subcommand and offers `help [COMMAND]…` after its subcommands.
void make_group(CLI::App* level) {
  level->require_subcommand(1);
  CLI::App* help = level->add_subcommand("help", kHelpCommandText);
  // Everything after `help` is the path of a command; no option or subcommand is matched there.
  help->prefix_command();
  help->fallthrough(false);
  help->set_help_flag();
}

// --- the kinds of argument, each bound to a field of a record ---

CLI::Option* option(CLI::App* sub, const char* name, std::string& field, const char* value_name,
                    const char* help = "") {
  return sub->add_option(name, field, help)->type_name(value_name);
}

CLI::Option* option(CLI::App* sub, const char* name, std::optional<std::string>& field,
                    const char* value_name, const char* help = "") {
  return sub
      ->add_option_function<std::string>(
          name, [&field](const std::string& value) { field = value; }, help)
      ->type_name(value_name);
}

CLI::Option* port_option(CLI::App* sub, std::optional<uint16_t>& field, const char* help) {
  return sub
      ->add_option_function<std::string>(
          "--port", [&field](const std::string& typed) { field = decimal_port(typed); }, help)
      ->type_name("PORT")
      ->check(port_check());
}

CLI::Option* flag(CLI::App* sub, const char* name, bool& field, const char* help = "") {
  return sub->add_flag(name, field, help);
}

// A required positional argument: one command-line argument, shown in the usage by `name`.
CLI::Option* positional(CLI::App* sub, const char* name, std::string& field,
                        const char* help = "") {
  return sub->add_option(name, field, help)->type_name("")->required();
}

// Collects the declarations: each subcommand's record lives here until the parse is read.
class Table {
 public:
  explicit Table(CommandTable& out) : out_(out) {}

  // Subcommand `Record::name` of `parent`; `bind` ties its arguments to a fresh record. A record
  // of a group's subcommand is wrapped in its group's record (`Group`).
  template <class Record, class Group = void, class Bind>
  void command(CLI::App* parent, const char* about, Bind bind) {
    CLI::App* sub = add_command(parent, Record::name, about);
    auto record = std::make_shared<Record>();
    bind(sub, *record);
    out_.records[sub] = [record]() -> Commands {
      if constexpr (std::is_void_v<Group>) {
        return *record;
      } else {
        return Group{*record};
      }
    };
  }

  // A subcommand without arguments of its own.
  template <class Record, class Group = void>
  void command(CLI::App* parent, const char* about) {
    command<Record, Group>(parent, about, [](CLI::App*, Record&) {});
  }

 private:
  CommandTable& out_;
};

}  // namespace

CommandTable declare_commands(Cli& globals) {
  CommandTable out;
  out.app = std::make_unique<CLI::App>("Pexara 部署助手：本地大模型一键部署（原型）", kProgram);
  CLI::App* app = out.app.get();
  app->set_help_flag(kHelpFlag, kHelpFlagText);
  // Global options are accepted after any subcommand too: children created after this inherit it.
  app->fallthrough();
  option(app, "--plan", globals.plan, "PLAN", "方案文件（默认用内置方案；以后由 A2A 下发）");
  flag(app, "--json", globals.json, "输出 JSON");

  // The subcommands in the order of `Commands`, which the help's list follows.
  Table t(out);
  t.command<command::Detect>(app, "检测本机硬件");
  t.command<command::Options>(app, "列出可选的部署方式和模型");
  t.command<command::Deploy>(app, "部署", [](CLI::App* sub, command::Deploy& r) {
    option(sub, "--framework", r.framework, "FRAMEWORK",
           "部署方式：quillox（推荐）/ llamacpp-vulkan / llamacpp-cpu")
        ->default_val("quillox");
    option(sub, "--model", r.model, "MODEL", "模型 id（见 options）")->required();
    option(sub, "--backend", r.backend, "BACKEND",
           "Quillox 路径下的 llama.cpp 后端：vulkan / tessik / cpu / auto")
        ->default_val(deploy::default_backend());
    port_option(sub, r.port, "");
  });
  t.command<command::Status>(app, "查看已部署的服务");
  t.command<command::Serve>(app, "启动本地服务接口（给桌面界面、Cherry Studio 等前端调用）",
                            [](CLI::App* sub, command::Serve& r) {
                              port_option(sub, r.port, "端口，默认从 13400 起找空闲端口");
                            });
  t.command<command::Login>(
      app,
      "登录（使用本程序必须先登录）：默认打开浏览器用 GitHub 登录 Pexara Arena 并授权本机；也可 "
      "--email 发验证码、--code 校验",
      [](CLI::App* sub, command::Login& r) {
        option(sub, "--email", r.email, "EMAIL");
        option(sub, "--code", r.code, "CODE");
        flag(sub, "--no-browser", r.no_browser, "不自动打开浏览器，只显示地址");
      });
  t.command<command::Logout>(
      app, "退出登录（在 Pexara Arena 吊销本机授权；与 pexara-mcp 共用登录，一起退出）");
  t.command<command::Whoami>(app, "查看登录状态");

  CLI::App* cloud =
      add_command(app, command::Cloud::name, "在线模型（Pexara Arena 端点，登录后可用）");
  t.command<cloud_command::Models, command::Cloud>(cloud, "列出可用的在线模型");
  t.command<cloud_command::Chat, command::Cloud>(cloud, "问在线模型一句话（测试用）",
                                                 [](CLI::App* sub, cloud_command::Chat& r) {
                                                   positional(sub, "MESSAGE", r.message);
                                                   option(sub, "--model", r.model, "MODEL");
                                                 });
  make_group(cloud);

  CLI::App* arena =
      add_command(app, command::Arena::name,
                  "Pexara Arena A2A：要方案、问问题、排障、按方案部署（本程序作为部署 agent）");
  t.command<arena_command::Profile, command::Arena>(arena, "显示将发给 A2A 的本机配置（已脱敏）");
  t.command<arena_command::Run, command::Arena>(
      arena, "一条龙：说需求 → 回答追问 → 逐步确认执行 → 出错自动调用 A2A → 回报结果",
      [](CLI::App* sub, arena_command::Run& r) {
        positional(sub, "NEED", r.need, "需求原文，例如“部署一个能写代码的模型”");
      });
  t.command<arena_command::Start, command::Arena>(
      arena, "只要方案，不执行",
      [](CLI::App* sub, arena_command::Start& r) { positional(sub, "NEED", r.need); });
  t.command<arena_command::Answer, command::Arena>(
      arena, "回答追问或要求修改方案", [](CLI::App* sub, arena_command::Answer& r) {
        option(sub, "--session", r.session, "SESSION")->required();
        positional(sub, "TEXT", r.text);
      });
  t.command<arena_command::Issue, command::Arena>(
      arena, "上报某一步的报错，拿回修复办法", [](CLI::App* sub, arena_command::Issue& r) {
        option(sub, "--session", r.session, "SESSION")->required();
        option(sub, "--step", r.step, "STEP")->required();
        positional(sub, "ERROR_TEXT", r.error_text);
      });
  t.command<arena_command::Result, command::Arena>(
      arena, "结束会话并回报结果", [](CLI::App* sub, arena_command::Result& r) {
        option(sub, "--session", r.session, "SESSION")->required();
        flag(sub, "--success", r.success);
        option(sub, "--note", r.note, "NOTE")->default_val("");
      });
  t.command<arena_command::Status, command::Arena>(
      arena, "查看会话当前状态", [](CLI::App* sub, arena_command::Status& r) {
        option(sub, "--session", r.session, "SESSION")->required();
      });
  t.command<arena_command::Ask, command::Arena>(
      arena, "问 Norvane GPU / Tessik / Calvix AI 相关问题",
      [](CLI::App* sub, arena_command::Ask& r) { positional(sub, "QUESTION", r.question); });
  make_group(arena);

  t.command<command::Shutdown>(app, "只停止本地服务接口（pxk serve），不动已部署的模型服务");
  t.command<command::Stop>(app, "停止服务", [](CLI::App* sub, command::Stop& r) {
    option(sub, "--framework", r.framework, "FRAMEWORK",
           "只停这个部署方式；不填则全部停止（含本地服务接口）");
  });
  make_group(app);
  return out;
}

}  // namespace pxk::cli
