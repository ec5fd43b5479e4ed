#pragma once
// `pxk deploy`: one model set up from the console behind the Pexara Arena login, the engine's
// progress live on standard error, the new server's address on standard output, and after a
// failure the chat model's explanation of it.

#include "cli/cli.hpp"
#include "cli/invocation.hpp"
#include "cli/output.hpp"
#include "core/deploy/events.hpp"

namespace pxk::cli {

// The console's progress sink, one write to standard error per event: "\n▶ {step}\n",
// "\r  {what}: {done:.1}/{total:.1} MB ({percent:.0}%)   " ("\r  {what}: {done:.1} MB   " without a
// total; MB = 1,000,000 bytes), "  {log}\n".
deploy::ProgressSink progress_printer(Output& output);

// Returns the exit code: 0 after the success report; 1 after a failed deploy, whose failure and
// diagnosis went to standard error. The login check's error is thrown before anything is deployed.
int run_command(const command::Deploy& deploy, const Invocation& run);

}  // namespace pxk::cli
