#pragma once
// The `serve` and `shutdown` subcommands: run the local HTTP service in this process, and stop the
// one that daemon.json names.

#include "cli/cli.hpp"
#include "cli/invocation.hpp"

namespace pxk::cli {

// `serve`: runs server::service::serve with the run's plan, no token, --port (none: the search) and
// daemon.json; the address line goes to standard error. After an orderly stop the process ends
// here with exit code 0 — output flushed, static destructors not run, since deploy jobs the
// service started may still be running on their own threads. A failure to start throws, as
// server::service::serve does. Ignores --json.
void run_command(const command::Serve& serve, const Invocation& run);

// `shutdown`: cli::shutdown_service. Ignores --json; never fails.
void run_command(const command::Shutdown&, const Invocation& run);

}  // namespace pxk::cli
