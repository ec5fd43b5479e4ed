#pragma once
// The console texts of the two commands that only report facts: detect and options.

#include <string>

#include "cli/cli.hpp"
#include "cli/invocation.hpp"
#include "core/hardware/hardware.hpp"
#include "core/plan.hpp"

namespace pxk::cli {

// The detect lines for `profile`: system, CPU, memory, one line per GPU, and the hint when no
// Norvane GPU is present.
std::string detect_text(const hardware::HardwareProfile& profile);

// The options listing: the plan's source, its frameworks and its models.
std::string options_text(const Plan& plan);

// The options document: {"frameworks": […], "models": […]}, every object with its keys in byte
// order, compact on one line (no final newline).
std::string options_json(const Plan& plan);

// `detect`: probes this machine and prints detect_text, or with --json the pretty-printed profile.
// A failed probe fails the command before anything is printed.
void run_command(const command::Detect&, const Invocation& run);

// `options`: prints options_text of the run's plan, or with --json options_json.
void run_command(const command::Options&, const Invocation& run);

}  // namespace pxk::cli
