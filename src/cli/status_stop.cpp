/*
 * Shows the recorded deployments and ends them on request. The status command fetches the list
 * once and renders it as text or JSON; the stop command lets the deploy code do its work, prints
 * the report, and may go on to the local service.
 */
#include "cli/status_stop.hpp"

#include "cli/output.hpp"
#include "cli/shutdown_service.hpp"
#include "core/deploy/status.hpp"
#include "core/deploy/stop.hpp"

namespace pxk::cli {

std::string status_text(const std::vector<DeploymentStatus>& list) {
  if (list.empty()) return "还没有部署。\n";
  std::string out;
  for (const DeploymentStatus& s : list) {
    const Deployment& d = s.deployment;
    // The framework is padded to 16 characters and the other fields are separated by single
    // spaces, so only the first column lines up.
    out += column(d.framework, 16) + " " + d.base_url + " " + (s.running ? "运行中" : "未响应") +
           " 模型 " + d.served_model + " PID " + std::to_string(d.pid) + " " + d.log_file + "\n";
  }
  return out;
}

void run_command(const command::Status&, const Invocation& run) {
  const std::vector<DeploymentStatus> list = deploy::status(run.context);
  if (run.json) {
    run.output.json(DeploymentStatus::list_to_pretty(list));
  } else {
    run.output.out(status_text(list));
  }
}

void run_command(const command::Stop& stop, const Invocation& run) {
  const deploy::StopReport report = deploy::stop_report(run.context, stop.framework);
  for (const deploy::LeftAlone& l : report.left_alone) {
    run.output.out("未结束进程 " + std::to_string(l.pid) + "：它已不是 " + l.framework +
                   " 记录的服务进程\n");
  }
  for (const std::string& name : report.stopped) run.output.out("已停止 " + name + "\n");
  // Reached only when stop_report returned normally; an exception from it leaves the service
  // running.
  if (!stop.framework) shutdown_service(run.context.config(), run.output);
}

}  // namespace pxk::cli
