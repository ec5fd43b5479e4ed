#pragma once
// Servers that online-agent plans started on this PC: their registration in state.json, the
// footprint each one left (services, processes, files …), the bookkeeping of removal plans, and
// the list of registered services shown to the assistant.
//
// A registered entry is a Deployment with `source` "arena", `pid` 0, framework "arena-<port>" and
// a free-form `record` owned by the online-agent routes, of which only `process`, `footprint`,
// `service_removed` and `endpoint` are read or written here.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/state.hpp"

namespace pxk::deploy {

// A base address that passed the local-address rule.
struct LocalAddress {
  std::string base_url;  // trimmed, without trailing "/"
  uint16_t port = 0;     // from the address, else 443 for https and 80 for http
};

// The base address of a registered endpoint: `base_url` (any other value counts as ""), trimmed
// of white space and of every trailing "/". It must be "<scheme>://<authority>[/…]" with the
// scheme http or https (any letter case), a host of 127.0.0.1, localhost, ::1 (bracketed) or
// 0.0.0.0 (any letter case), and an optional decimal port up to 65535 ("+" allowed in front).
// Throws "方案里的地址不对：{}" for a malformed address or another scheme, and
// "方案里的地址不是本机地址：{}" for any other host, the trimmed address in the placeholder.
LocalAddress local_address(const nlohmann::json& base_url);

// Records the server of `endpoint` (an object with `base_url`, optional `model` and `api_key`),
// replacing every entry with the same base address or the same "arena-<port>" framework; the new
// entry comes last. When `record` is given (a non-object counts as {}), its `process` is set to
// what listens on the port (pid, name, executable, command_line, port) or to {"port": N} when
// nothing does. The address is checked first: a refused one queries and writes nothing. Throws the
// address errors and state.json's load and save errors; returns the recorded entry.
Deployment register_service(const Config& config, std::string_view label, std::string_view model,
                            const nlohmann::json& endpoint, std::string_view session_id,
                            std::optional<nlohmann::json> record);

// What the deployment left on the PC. Empty unless it is an online-agent entry; otherwise the
// record's `footprint` items whose `target` is a non-blank text, with the default server item
// put first unless an item of kind "service" or "process" is there or `service_removed` is true.
// Never throws.
std::vector<nlohmann::json> footprint(const Deployment& d);

// Applies the `removes` items of a finished removal plan to state.json in one locked pass (whether
// our own servers still run is asked before the lock is taken): each
// entry named by an item's `service` loses the footprint items named by `target` (and its server
// items when an item of kind "service" or "process" names it, which also sets
// `service_removed`); an entry left with no item is taken out. A deployment this program started
// whose server still runs (checked as by stop) is never taken out: the server would be orphaned.
// Saves on every call; returns the frameworks taken out, in stored order. Throws state.json's load
// and save errors.
std::vector<std::string> apply_removal(const Config& config,
                                       const std::vector<nlohmann::json>& removes);

// One entry of the service list: {base_url, label (or null), model (served_model), record,
// service (framework)} with the record's copy carrying the current footprint and its `endpoint`
// without `api_key` (null when the record has none).
nlohmann::json service_entry(const Deployment& d);

// The service entries of the online-agent entries, in stored order. Throws state.json's load error.
std::vector<nlohmann::json> list_services(const Config& config);

}  // namespace pxk::deploy
