#pragma once
// What every subcommand is given when the dispatch runs it.

#include <iostream>

#include "cli/output.hpp"
#include "core/context.hpp"
#include "core/plan.hpp"

namespace pxk::cli {

struct Invocation {
  const Context& context;  // the configuration read once at start, the clock, the stop token
  const Plan& plan;        // loaded before any subcommand runs, read-only
  bool json;               // the global --json; each subcommand decides whether it honours it
  Output& output;          // the console: everything the subcommand prints goes here
  std::istream& input = std::cin;  // where the console's questions read their answers (cli::prompt)
};

}  // namespace pxk::cli
