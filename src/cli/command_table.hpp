#pragma once
// The command table of pxk as the parser sees it: the CLI11 declaration of the program and, for
// every subcommand that ends a command line, how its matched values become a `Commands` value.

#include <CLI/App.hpp>
#include <functional>
#include <map>
#include <memory>

#include "cli/cli.hpp"

namespace pxk::cli {

struct CommandTable {
  std::unique_ptr<CLI::App> app;
  // The record of each leaf subcommand, read once the parse has succeeded. Its fields are the
  // ones CLI11 wrote while matching.
  std::map<const CLI::App*, std::function<Commands()>> records;
};

// Declares the program, its global options (written into `globals`), every subcommand with its
// arguments and help texts, and the `help` subcommand of each level that requires a subcommand.
CommandTable declare_commands(Cli& globals);

}  // namespace pxk::cli
