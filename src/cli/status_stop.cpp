#include "cli/status_stop.hpp"

#include <cstdio>
#include <string_view>

#include "cli/shutdown_service.hpp"
#include "common/text.hpp"
#include "core/deploy/status.hpp"
#include "core/deploy/stop.hpp"

namespace pxk::cli {

namespace {

void write_to(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// `s` left-aligned in `width` characters, never cut.
std::string pad(const std::string& s, size_t width) {
  const size_t n = text::char_count(text::lossy_utf8(s));
  return n >= width ? s : s + std::string(width - n, ' ');
}

}  // namespace

std::string status_text(const std::vector<DeploymentStatus>& list) {
  if (list.empty()) return "还没有部署。\n";
  std::string out;
  for (const DeploymentStatus& s : list) {
    const Deployment& d = s.deployment;
    out += pad(d.framework, 16) + " " + d.base_url + " " + (s.running ? "运行中" : "未响应") +
           " 模型 " + d.served_model + " PID " + std::to_string(d.pid) + " " + d.log_file + "\n";
  }
  return out;
}

void run_status(const Context& ctx, bool json) {
  const std::vector<DeploymentStatus> list = deploy::status(ctx);
  write_to(stdout, json ? DeploymentStatus::list_to_pretty(list) + "\n" : status_text(list));
}

void run_stop(const Context& ctx, const std::optional<std::string>& framework) {
  const deploy::StopReport report = deploy::stop_report(ctx, framework);
  for (const deploy::LeftAlone& l : report.left_alone) {
    write_to(stdout, "未结束进程 " + std::to_string(l.pid) + "：它已不是 " + l.framework +
                         " 记录的服务进程\n");
  }
  for (const std::string& name : report.stopped) write_to(stdout, "已停止 " + name + "\n");
  if (!framework) shutdown_service(ctx.config());
}

}  // namespace pxk::cli
