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

// A registered server's entry lives on while its record does: the removal bookkeeping still works
// on its footprint.
bool kept_entry(const Deployment& d) { return is_online_agent_entry(d) && d.record.has_value(); }

}  // namespace

StopReport stop_report(const Context& ctx, const std::optional<std::string>& framework) {
  const Config& config = ctx.config();
  // Decide on a reading of its own: which entries match, and who runs behind each (that may run
  // a tool). A load error ends the stop here, before anything is ended.
  std::vector<Deployment> matching;
  for (Deployment& d : State::load(config).deployments) {
    if (!framework || d.framework == *framework) matching.push_back(std::move(d));
  }
  StopReport report;
  for (const Deployment& d : matching) {
    // Ended outside the state lock: the wait for the tree to go holds up no other writer.
    const ServerProcess found = server_process(config, d);
    if (found.kind == ServerProcess::Kind::ours) {
      end_tree(found.pid);
    } else if (found.kind == ServerProcess::Kind::other) {
      report.left_alone.push_back({d.framework, found.pid});
    }
    // A kept online-agent entry whose listener was left alone names a server that may still
    // run, so it is not reported stopped; every entry that goes is.
    if (!(kept_entry(d) && found.kind == ServerProcess::Kind::other)) {
      report.stopped.push_back(d.framework);
    }
  }
  // Write under the lock: the entries acted on go, and only those (one recorded meanwhile, by a
  // deploy that started a new server, stays).
  state::update(config, [&](State& state) {
    for (const Deployment& d : matching) {
      if (!kept_entry(d)) state::remove_record(state.deployments, d);
    }
  });
  return report;
}

std::vector<std::string> stop(const Context& ctx, const std::optional<std::string>& framework) {
  return stop_report(ctx, framework).stopped;
}

}  // namespace pxk::deploy
