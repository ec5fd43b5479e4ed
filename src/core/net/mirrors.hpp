#pragma once
// Whether the three model hosts can be reached, probed in parallel and cached for 600 s per
// process. A probe is a bare TCP connection to the host's port (443 unless the host setting names
// one, as in "127.0.0.1:8443"); neither TLS nor HTTP is spoken.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/clock.hpp"
#include "core/hosts.hpp"

namespace pxk::net {

// Host setting → reachable. A host whose probe ended abnormally has no entry.
using MirrorReachability = std::map<std::string, bool>;

// A result is reused while its age in whole seconds is at most this.
inline constexpr std::chrono::seconds kMirrorCacheMaxAge{599};
// Each connection attempt's limit.
inline constexpr std::chrono::seconds kProbeConnectLimit{4};

// The reachability of the Hugging Face host, its mirror and the ModelScope file host of `hosts`. Within 600 s of the end of the last probe it returns that probe's map
// without starting a thread; otherwise it probes all three hosts on threads of their own and
// blocks until all have finished. Never fails.
MirrorReachability probe_mirrors(const Hosts& hosts);

// (host setting, reachable): a TCP connection within 4 s to the first, else the second address
// the resolver gives. An unresolvable host or an unusable setting is not reachable.
std::pair<std::string, bool> probe_host(const std::string& host);

// "host" → (host, 443); "host:8443" → (host, 8443); "[::1]:8443" → ("::1", 8443). None when the
// port is not a number from 1 to 65535 or the host is empty.
std::optional<std::pair<std::string, std::uint16_t>> split_host_port(const std::string& setting);

// --- the parts of probe_mirrors, with their seams for tests ----------------------------------

using HostProbe = std::function<std::pair<std::string, bool>(const std::string& host)>;

// One started probe thread and the result it will deliver.
struct ProbeThread {
  std::thread thread;
  std::future<std::pair<std::string, bool>> result;
};

// Starts one thread per host, each running `probe` for its host, in the order given. A thread the
// system refuses to start is left out (its host gets no entry).
std::vector<ProbeThread> spawn_probes(const std::vector<std::string>& hosts, const HostProbe& probe);

// The per-process cache: empty, or the monotonic time at which the last probe finished and its map.
struct ReachabilityCache {
  std::mutex mutex;
  std::optional<std::pair<Clock::TimePoint, MirrorReachability>> last;
};

// probe_mirrors over an explicit cache, clock and probe.
MirrorReachability probe_mirrors(const Hosts& hosts, ReachabilityCache& cache, Clock& clock,
                                 const HostProbe& probe);

}  // namespace pxk::net
