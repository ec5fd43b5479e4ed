#include "core/deploy/stop.hpp"

#include <utility>

#include "common/process/process.hpp"
#include "core/deploy/owner.hpp"

namespace pxk::deploy {

namespace {

// Ends the tree of a process that was checked to be ours. A kill that fails (the process ended
// meanwhile) changes nothing the caller does.
void end_tree(uint32_t pid) {
  try {
    process::kill_tree(pid);
  } catch (const std::exception&) {
  }
}

}  // namespace

StopReport stop_report(const Context& ctx, const std::optional<std::string>& framework) {
  StopReport report;
  state::update(ctx.config(), [&](State& state) {
    std::vector<Deployment> keep;
    for (Deployment& d : state.deployments) {
      if (framework && d.framework != *framework) {
        keep.push_back(std::move(d));
        continue;
      }
      const ServerProcess found = server_process(ctx.config(), d);
      if (found.kind == ServerProcess::Kind::ours) {
        end_tree(found.pid);
      } else if (found.kind == ServerProcess::Kind::other) {
        report.left_alone.push_back({d.framework, found.pid});
      }
      // A registered server's entry lives on while its record does: the removal bookkeeping
      // still works on its footprint. Such an entry whose listener was left alone names a server
      // that may still run, so it is not reported stopped; every entry that goes is.
      const bool kept = is_online_agent_entry(d) && d.record.has_value();
      if (!(kept && found.kind == ServerProcess::Kind::other))
        report.stopped.push_back(d.framework);
      if (kept) keep.push_back(std::move(d));
    }
    state.deployments = std::move(keep);
  });
  return report;
}

std::vector<std::string> stop(const Context& ctx, const std::optional<std::string>& framework) {
  return stop_report(ctx, framework).stopped;
}

}  // namespace pxk::deploy
