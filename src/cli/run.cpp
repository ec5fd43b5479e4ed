// cli::run: parse the command line, load the plan, run the one subcommand that was named.

#include <cstdio>
#include <string_view>
#include <type_traits>

#include "cli/cli.hpp"
#include "cli/facts.hpp"
#include "cli/status_stop.hpp"
#include "common/error.hpp"
#include "core/context.hpp"
#include "core/hardware/hardware.hpp"
#include "core/plan.hpp"

namespace pxk::cli {

namespace {

void write_out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

void run_detect(const Config& config, bool json) {
  const hardware::HardwareProfile profile = hardware::detect(config);
  if (json) {
    write_out(hardware::to_json_text(profile, true) + "\n");
  } else {
    write_out(detect_text(profile));
  }
}

Plan load_plan(const Config& config, const std::optional<std::string>& path) {
  return path ? Plan::load(*path) : Plan::builtin(config.hosts);
}

// Arms that later work fills in: they say so plainly instead of pretending to work.
[[noreturn]] void not_available(std::string_view name) {
  throw Error("pxk " + std::string(name) + " 还不可用（尚未实现）");
}

template <class T>
constexpr const char* command_name() {
  using namespace command;
  if constexpr (std::is_same_v<T, Deploy>) return "deploy";
  if constexpr (std::is_same_v<T, Status>) return "status";
  if constexpr (std::is_same_v<T, Serve>) return "serve";
  if constexpr (std::is_same_v<T, Login>) return "login";
  if constexpr (std::is_same_v<T, Logout>) return "logout";
  if constexpr (std::is_same_v<T, Whoami>) return "whoami";
  if constexpr (std::is_same_v<T, Cloud>) return "cloud";
  if constexpr (std::is_same_v<T, Arena>) return "arena";
  if constexpr (std::is_same_v<T, Shutdown>) return "shutdown";
  if constexpr (std::is_same_v<T, Stop>) return "stop";
  return "?";
}

}  // namespace

void run(const std::vector<std::string>& args) {
  const Cli cli = Cli::parse(args);
  // The environment is read here, once; everything below gets it through the context.
  const Context ctx(std::make_shared<const Config>(Config::from_environment()));
  // The plan is loaded before any subcommand runs, so a broken --plan fails every one of them.
  const Plan plan = load_plan(ctx.config(), cli.plan);
  std::visit(
      [&](const auto& cmd) {
        using T = std::decay_t<decltype(cmd)>;
        if constexpr (std::is_same_v<T, command::Detect>) {
          run_detect(ctx.config(), cli.json);
        } else if constexpr (std::is_same_v<T, command::Options>) {
          write_out(cli.json ? options_json(plan) + "\n" : options_text(plan));
        } else if constexpr (std::is_same_v<T, command::Status>) {
          run_status(ctx, cli.json);
        } else if constexpr (std::is_same_v<T, command::Stop>) {
          run_stop(ctx, cmd.framework);
        } else {
          not_available(command_name<T>());
        }
      },
      cli.command);
}

}  // namespace pxk::cli
