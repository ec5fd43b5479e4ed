#pragma once
// The `status` and `stop` subcommands: the console's view of the recorded deployments and its way
// to end them.

#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/state.hpp"

namespace pxk::cli {

// "还没有部署。\n" for none, else one line per deployment:
// "{framework:<16} {base_url} {运行中|未响应} 模型 {served_model} PID {pid} {log_file}\n".
std::string status_text(const std::vector<DeploymentStatus>& list);

// Prints the deployments with whether each answers now (`json`: the pretty JSON array and a line
// feed). Throws state.json's load error before printing anything. The context's clock paces the
// checks.
void run_status(const Context& ctx, bool json);

// Stops the deployments of `framework` (all when none) and prints "已停止 {}\n" per framework acted
// on; a recorded process that turned out not to be the recorded server is named on standard
// error. Without a framework it then stops the local service too. Throws deploy::stop's errors,
// before printing anything and without touching the service.
void run_stop(const Context& ctx, const std::optional<std::string>& framework);

}  // namespace pxk::cli
