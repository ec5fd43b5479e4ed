// Cli::parse: the command line matched against the command table by CLI11, and what the user is
// shown instead of a command: help on standard output with 0, a rejected command line on standard
// error with 2.

#include <CLI/CLI.hpp>
#include <string>

#include "cli/cli.hpp"
#include "cli/command_table.hpp"

namespace pxk::cli {

namespace {

// The selected command below `app`: the deepest subcommand matched, `help` excluded.
const CLI::App* deepest(const CLI::App* app) {
  for (;;) {
    const auto subs = app->get_subcommands();
    if (subs.empty() || subs.front()->get_name() == "help") return app;
    app = subs.front();
  }
}

// "pxk arena run" for the run command of arena.
std::string path_of(const CLI::App* app) {
  std::string path = app->get_name();
  for (const CLI::App* p = app->get_parent(); p; p = p->get_parent()) {
    path.insert(0, p->get_name() + " ");
  }
  return path;
}

// The help screen of `app` itself (App::help would descend into a selected subcommand).
std::string help_of(const CLI::App* app) {
  return app->get_formatter()->make_help(app, path_of(app), CLI::AppFormatMode::Normal);
}

// The usage line of `app` and the hint that follows it in every error.
std::string usage_of(const CLI::App* app) {
  return CLI::Formatter().make_usage(app, path_of(app)) + "\nFor more information, try '--help'.\n";
}

std::string unknown_subcommand(const CLI::App* level, const std::string& word) {
  return "error: unrecognized subcommand '" + word + "'\n\n" + usage_of(level);
}

// The levels that require a subcommand: pxk itself and its groups.
void for_each_group(CLI::App* app, const std::function<void(CLI::App*)>& visit) {
  if (app->get_require_subcommand_min() > 0) visit(app);
  for (CLI::App* sub : app->get_subcommands({})) for_each_group(sub, visit);
}

// The parser's error as the user sees it: its message, the usage of the command concerned and a
// hint. A level that needs a subcommand and got none shows its whole help instead of the usage:
// alone when that level was given no argument at all, after the error otherwise; a word where the
// subcommand should be is named as an unknown subcommand.
std::string failure_text(const CLI::App* app, const CLI::ParseError& e, const CLI::App* bare) {
  const CLI::App* at = deepest(app);
  // What CLI11 could not place, in the order typed (its own message lists it back to front).
  const std::vector<std::string> extras = app->remaining(true);
  if (dynamic_cast<const CLI::RequiredError*>(&e) && at->get_require_subcommand_min() > 0 &&
      at->get_subcommands().empty()) {
    if (at == bare && extras.empty()) return help_of(at);
    for (const std::string& word : extras) {
      if (!word.starts_with('-')) return unknown_subcommand(at, word);
    }
    return "error: " + std::string(e.what()) + "\n\n" + help_of(at);
  }
  std::string message = e.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
    message = extras.size() > 1 ? "The following arguments were not expected:"
                                : "The following argument was not expected:";
    for (const std::string& word : extras) message.append(" ").append(word);
  }
  return "error: " + message + "\n\n" + usage_of(at);
}

// `help [COMMAND]…` below `level`: the help of that command, or an error for an unknown name.
ParseExit help_command(const CLI::App* level, const std::vector<std::string>& words) {
  const CLI::App* at = level;
  for (const auto& w : words) {
    const CLI::App* next = nullptr;
    for (const CLI::App* sub : at->get_subcommands({})) {
      if (sub->get_name() == w && w != "help") next = sub;
    }
    if (!next) return ParseExit{2, "", unknown_subcommand(at, w)};
    at = next;
  }
  return {0, help_of(at), ""};
}

}  // namespace

std::variant<Cli, ParseExit> Cli::parse(const std::vector<std::string>& args) {
  Cli cli;
  CommandTable table = declare_commands(cli);
  CLI::App* app = table.app.get();
  // The level that the command line gave no argument at all: CLI11 tells each level, when it
  // starts matching it, how many arguments are left.
  const CLI::App* bare = nullptr;
  for_each_group(app, [&bare](CLI::App* level) {
    level->preparse_callback([&bare, level](size_t left) {
      if (left == 0) bare = level;
    });
  });

  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  if (!reversed.empty()) reversed.pop_back();
  try {
    app->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return ParseExit{0, help_of(deepest(app)), ""};
  } catch (const CLI::CallForAllHelp&) {
    return ParseExit{0, help_of(deepest(app)), ""};
  } catch (const CLI::ParseError& e) {
    return ParseExit{2, "", failure_text(app, e, bare)};
  }

  // `help [COMMAND]…` at any group level.
  for (const CLI::App* at = app;;) {
    const auto subs = at->get_subcommands();
    if (subs.empty()) break;
    if (subs.front()->get_name() == "help") return help_command(at, subs.front()->remaining());
    at = subs.front();
  }

  cli.command = table.records.at(deepest(app))();
  return cli;
}

}  // namespace pxk::cli
