#pragma once
// Stopping recorded deployments: ending their servers (only when they still are the recorded
// ones) and dropping their records.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/state.hpp"

namespace pxk::deploy {

// A recorded process that a stop found running but would not end, because it is not the server
// the entry recorded (see owner.hpp).
struct LeftAlone {
  std::string framework;
  uint32_t pid = 0;
  bool operator==(const LeftAlone&) const = default;
};

struct StopReport {
  std::vector<std::string> stopped;  // the frameworks acted on, in stored order
  std::vector<LeftAlone> left_alone;
};

// Stops the deployments of `framework` (exact, case-sensitive), or all when none is given. The
// entries are read and their servers ended without the state lock; then one locked pass drops the
// entries acted on (an entry recorded meanwhile stays):
// - an entry this program started: its process tree is ended when it is still the recorded
//   server; the entry is dropped either way;
// - an online-agent entry: the process listening on its port is ended when it is the registered
//   server; the entry stays when it has a record, else it is dropped.
// `stopped` names every matching entry that was dropped or whose server was ended or found gone;
// a kept online-agent entry whose listener was left alone is only in `left_alone`, since its
// server may still run. An own entry whose pid now belongs to another program is dropped, so it
// is in both. state.json is saved on every call (a missing file is created with an empty list).
// A load error is thrown before anything is ended; a save error is thrown too; a failed kill is
// not.
StopReport stop_report(const Context& ctx, const std::optional<std::string>& framework);

// stop_report's `stopped` list.
std::vector<std::string> stop(const Context& ctx, const std::optional<std::string>& framework);

}  // namespace pxk::deploy
