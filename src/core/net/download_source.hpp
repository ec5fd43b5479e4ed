#pragma once
// The download source of a plan step's command: whether the user must choose one before the step
// runs (its command downloads from the Hugging Face host, which this PC cannot reach), and the
// command rewritten for the source chosen. Nothing here fails: every problem of the network or
// the probe is folded into the answer.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/hosts.hpp"
#include "core/net/mirrors.hpp"
#include "core/net/model_hosts.hpp"

namespace pxk::net {

// One model host and whether the probe reached it.
struct HostReach {
  std::string host;
  bool ok = false;
  bool operator==(const HostReach&) const = default;
};

// The probe behind the choice check (probe_mirrors of the configured hosts, cached 600 s).
using MirrorProbe = std::function<MirrorReachability()>;

// None when the step may run as it is: `command` does not contain the Hugging Face host, or the
// probe does not report that host as unreachable (reachable, or missing from the result, as after
// a failed probe). Otherwise the three hosts in the order Hugging Face, its mirror, ModelScope,
// each reachable only when the probe says so.
std::optional<std::vector<HostReach>> source_choice_needed(const Hosts& hosts,
                                                           std::string_view command,
                                                           const MirrorProbe& probe);

// The command as it will run, what its process gets in its environment beyond the caller's, and
// the note that tells the user which source is used.
struct SourceRewrite {
  std::string command;
  std::vector<std::pair<std::string, std::string>> environment;  // empty or {HF_ENDPOINT, …}
  std::optional<std::string> note;
};

// Whether a ModelScope address serves a file (the seam of the ModelScope rewrite).
using FileProbe = std::function<bool(const std::string& url)>;

// `command` for `source` (none counts as Hugging Face). Unchanged without a note unless the
// command contains the Hugging Face host and the source is the mirror or ModelScope:
// - mirror: every "://<hf host>/" becomes "://<mirror host>/", HF_ENDPOINT is
//   "https://<mirror host>" and the note "按您的选择，改用 <mirror host> 下载" (both also when
//   nothing was replaced);
// - ModelScope: each address find_hf_urls finds that maps to a ModelScope address that `exists`
//   confirms (one after another, in order) is replaced everywhere by it; the note is
//   "按您的选择，改用魔搭（<host>）下载", or "魔搭上没找到同名文件，按原地址执行" with the command
//   unchanged when none was replaced. No environment.
SourceRewrite rewrite_for_source(const Hosts& hosts, const std::string& command,
                                 std::optional<DownloadSource> source, const FileProbe& exists);

// One HEAD request to `url` through a client of its own (no proxy at all, 15 s for the whole
// request), under the context's stop token: true for a 2xx answer; false for any other status, a
// failed request or a client that cannot be built.
bool modelscope_file_exists(const Context& context, const std::string& url);

}  // namespace pxk::net
