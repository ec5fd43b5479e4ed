/*
 * Turns host settings into TCP targets, probes the hosts in parallel and remembers the combined
 * answer. A fresh cached map is returned at once; otherwise each host gets a thread, and the
 * results are joined into a new map that replaces the cached one. Failures shrink or negate the
 * answer instead of reaching the caller.
 */
#include "core/net/mirrors.hpp"

#include <system_error>

#include "common/text.hpp"
#include "core/net/tcp_probe.hpp"

namespace pxk::net {

std::optional<std::pair<std::string, std::uint16_t>> split_host_port(const std::string& setting) {
  std::string host = setting;
  std::string port;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string::npos) return std::nullopt;
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') return std::nullopt;
      port = host.substr(close + 2);
    }
    // For "[::1]:8443" the bracket closes at index 4, so the port starts at 6 and the host is the
    // three characters from 1.
    host = host.substr(1, close - 1);
  } else if (const size_t colon = host.rfind(':'); colon != std::string::npos) {
    if (host.find(':') != colon) return std::nullopt;  // a bare IPv6 address needs brackets
    port = host.substr(colon + 1);
    host.resize(colon);
  }
  if (host.empty()) return std::nullopt;
  std::uint16_t number = 443;
  // A trailing colon, as in "host:", leaves the port empty but still goes to the parser, so it
  // does not pass for the default 443.
  if (!port.empty() || setting.ends_with(":")) {
    const std::optional<uint64_t> value = text::parse_decimal(port, 1, 65535);
    if (!value) return std::nullopt;
    number = static_cast<std::uint16_t>(*value);
  }
  return std::pair{host, number};
}

std::pair<std::string, bool> probe_host(const std::string& host) {
  auto target = split_host_port(host);
  if (!target) return {host, false};
  return {host, tcp_reachable(target->first, target->second, kProbeConnectLimit)};
}

std::vector<ProbeThread> spawn_probes(const std::vector<std::string>& hosts, const HostProbe& probe) {
  std::vector<ProbeThread> threads;
  for (const auto& host : hosts) {
    // The task owns copies of the probe and host, and stores an exception in the future; one
    // escaping the thread itself would terminate the process.
    std::packaged_task<std::pair<std::string, bool>()> task([probe, host] { return probe(host); });
    auto result = task.get_future();
    try {
      threads.push_back({std::thread(std::move(task)), std::move(result)});
    } catch (const std::system_error&) {
      // The system would not start another thread: this host stays unknown.
    }
  }
  return threads;
}

MirrorReachability probe_mirrors(const Hosts& hosts, ReachabilityCache& cache, Clock& clock,
                                 const HostProbe& probe) {
  {
    std::lock_guard lock(cache.mutex);
    if (cache.last) {
      // The cast drops fractions: 599.9 s counts as 599 and is still reused, 600 s is not.
      const auto age = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - cache.last->first);
      if (age <= kMirrorCacheMaxAge) return cache.last->second;
    }
  }
  auto threads = spawn_probes({hosts.hugging_face, hosts.hf_mirror, hosts.modelscope_files}, probe);
  MirrorReachability map;
  for (auto& t : threads) {
    t.thread.join();
    try {
      map.insert(t.result.get());
    } catch (...) {
      // A probe that ended abnormally adds nothing.
    }
  }
  const auto finished = clock.now();
  std::lock_guard lock(cache.mutex);
  // Incomplete maps are cached too, so a host without an entry stays unknown until the cache
  // expires.
  cache.last.emplace(finished, map);
  return map;
}

MirrorReachability probe_mirrors(const Hosts& hosts) {
  static ReachabilityCache cache;
  return probe_mirrors(hosts, cache, system_clock(), probe_host);
}

}  // namespace pxk::net
