// cli::run and the frame around it: parse the command line, load the plan, run the one subcommand
// that was named, and turn the outcome into the exit code.
//
// A subcommand runs through an overload `void run_command(const command::X&, const Invocation&)`
// (or one that returns the exit code as an int), declared in the subcommand's own header
// (included below) and defined in its own file. Every record has one: a record without it does
// not compile.

#include <concepts>
#include <exception>
#include <string>

#include "cli/account.hpp"
#include "cli/arena.hpp"
#include "cli/cli.hpp"
#include "cli/cloud.hpp"
#include "cli/console.hpp"
#include "cli/deploy.hpp"
#include "cli/facts.hpp"
#include "cli/invocation.hpp"
#include "cli/serve.hpp"
#include "cli/status_stop.hpp"
#include "common/error.hpp"
#include "core/context.hpp"
#include "core/plan.hpp"

namespace pxk::cli {

namespace {

Plan load_plan(const Config& config, const std::optional<std::string>& path) {
  return path ? Plan::load(*path) : Plan::builtin(config.hosts);
}

}  // namespace

int run(const std::vector<std::string>& args, Output& output, std::istream& input) {
  const auto parsed = Cli::parse(args);
  if (const auto* exit = std::get_if<ParseExit>(&parsed)) {
    output.out(exit->out);
    output.err(exit->err);
    return exit->code;
  }
  const Cli& cli = std::get<Cli>(parsed);
  // The environment is read here, once; everything below gets it through the context.
  const Context context(std::make_shared<const Config>(Config::from_environment()));
  // The plan is loaded before any subcommand runs, so a broken --plan fails every one of them.
  const Plan plan = load_plan(context.config(), cli.plan);
  const Invocation invocation{context, plan, cli.json, output, input};
  int code = 0;
  std::visit(
      [&invocation, &code](const auto& command) {
        if constexpr (requires {
                        { run_command(command, invocation) } -> std::same_as<int>;
                      }) {
          code = run_command(command, invocation);
        } else {
          run_command(command, invocation);
        }
      },
      cli.command);
  return code;
}

int main(const std::vector<std::string>& args, Output& output, std::istream& input) {
  try {
    return run(args, output, input);
  } catch (const Error& e) {
    output.err(e.report());
    return 1;
  } catch (const std::exception& e) {
    // Anything but our error type is a defect, not a failed command: it ends like a panic.
    std::string report = "pxk panicked: ";
    report.append(e.what()).append("\n");
    output.err(report);
    return 101;
  }
}

int c_main(int argc, char** argv) {
  console::use_utf8_output();
  StandardOutput output;
  return main(console::arguments(argc, argv), output);
}

}  // namespace pxk::cli
