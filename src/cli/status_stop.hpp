#pragma once
// The `status` and `stop` subcommands: the console's view of the recorded deployments and its way
// to end them.

#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "cli/invocation.hpp"
#include "core/state.hpp"

namespace pxk::cli {

// "还没有部署。\n" for none, else one line per deployment:
// "{framework:<16} {base_url} {运行中|未响应} 模型 {served_model} PID {pid} {log_file}\n".
std::string status_text(const std::vector<DeploymentStatus>& list);

// `status`: prints the deployments with whether each answers now (--json: the pretty JSON array).
// Throws state.json's load error before printing anything. The context's clock paces the checks.
void run_command(const command::Status&, const Invocation& run);

// `stop`: stops the deployments of `--framework` (all when none) and prints "已停止 {}\n" per
// framework acted on; a recorded process that turned out not to be the recorded server is named,
// on standard output too, before those lines. Without a framework it then stops the local service.
// Throws deploy::stop's errors, before printing anything and without touching the service.
// Ignores --json.
void run_command(const command::Stop& stop, const Invocation& run);

}  // namespace pxk::cli
