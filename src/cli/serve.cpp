/*
 * Connects the serve and shutdown commands to the service code, passing on the run's plan, port
 * and console.
 */
#include "cli/serve.hpp"

#include <cstdio>
#include <cstdlib>

#include "cli/shutdown_service.hpp"
#include "server/service/serve.hpp"

namespace pxk::cli {

void run_command(const command::Serve& serve, const Invocation& run) {
  server::service::ServeOptions options;
  options.plan = run.plan;
  options.port = serve.port;
  options.announce = [&run](std::string_view line) { run.output.err(line); };
  server::service::serve(run.context, std::move(options));
  // _Exit skips the usual flushing of C streams, so they are flushed by hand first.
  std::fflush(nullptr);
  std::_Exit(0);
}

void run_command(const command::Shutdown&, const Invocation& run) {
  shutdown_service(run.context.config(), run.output);
}

}  // namespace pxk::cli
