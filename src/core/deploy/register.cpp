/*
 * Keeps local model services that were registered by address, in the same saved state as the
 * servers this program runs itself. register_service checks the address with local_address, looks
 * up who listens on the port and saves an entry; list_services gives the entries back as JSON.
 * footprint works out what an entry still has on the machine, and apply_removal takes reported
 * removals off that list, dropping the entry once nothing is left. Listing and removal both go
 * through footprint, so they agree on the items.
 */
#include "core/deploy/register.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "common/error.hpp"
#include "common/json/members.hpp"
#include "common/process/process.hpp"
#include "common/text.hpp"
#include "core/deploy/owner.hpp"

namespace pxk::deploy {

using nlohmann::json;
using pxk::json::text_member;

namespace {

constexpr const char* kDefaultLabel = "本机模型服务";

std::optional<std::string> non_empty_text(const json& object, const char* key) {
  std::optional<std::string> t = text_member(object, key);
  if (t && t->empty()) return std::nullopt;
  return t;
}

// "+8080", "443": digits only after an optional "+", not empty, at most 65535.
std::optional<uint16_t> port_number(std::string_view t) {
  if (t.starts_with('+')) t.remove_prefix(1);
  const std::optional<uint64_t> value = text::parse_decimal(t, 0, 65535);
  if (!value) return std::nullopt;
  return static_cast<uint16_t>(*value);
}

bool is_server_kind(const json& item) {
  const std::optional<std::string> kind = text_member(item, "kind");
  return kind && (*kind == "service" || *kind == "process");
}

// The text an item or a removal entry names, when it is a text.
std::optional<std::string> target_of(const json& item) { return text_member(item, "target"); }

json default_server_item(const Deployment& d) {
  std::string target = d.label.value_or(kDefaultLabel) + "（" + d.base_url + "，端口 " +
                       std::to_string(d.port);
  if (d.process) target += "，进程 " + *d.process;
  target += "）";
  return json{{"kind", "process"}, {"target", std::move(target)}, {"note", "本地服务列表里的这个服务"}};
}

// A record that is no object is replaced by an empty one, so callers can set keys on the result
// without a check.
json record_object(const std::optional<json>& record) {
  return record && record->is_object() ? *record : json::object();
}

}  // namespace

LocalAddress local_address(const json& base_url) {
  std::string base = base_url.is_string() ? text::lossy_utf8(base_url.get<std::string>()) : "";
  base = std::string(text::trim(base));
  while (!base.empty() && base.back() == '/') base.pop_back();
  const auto malformed = [&] { return Error("方案里的地址不对：" + base); };

  const size_t sep = base.find("://");
  if (sep == std::string::npos) throw malformed();
  const std::string scheme = text::ascii_lower(std::string_view(base).substr(0, sep));
  // These views point into base, which must stay unchanged until the last of them has been used.
  const std::string_view rest = std::string_view(base).substr(sep + 3);
  const std::string_view authority = rest.substr(0, rest.find('/'));
  const uint16_t default_port = scheme == "https" ? 443 : 80;

  std::string_view host;
  std::optional<std::string_view> port_text;
  // An IPv6 host has colons of its own, so the port is looked for only after the bracket:
  // "[::1]:8080" gives "::1" and "8080".
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) throw malformed();
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') {
      port_text = authority.substr(close + 2);
    }
  } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  } else {
    host = authority;
  }
  uint16_t port = default_port;
  if (port_text) {
    const std::optional<uint16_t> p = port_number(*port_text);
    if (!p) throw malformed();
    port = *p;
  }
  if (host.empty()) throw malformed();
  // Only an OpenAI-compatible HTTP endpoint is a model service.
  if (scheme != "http" && scheme != "https") throw malformed();

  const std::string lower = text::ascii_lower(host);
  // The whole host must match, so "localhost.example" and "user@localhost" are both refused.
  if (lower != "127.0.0.1" && lower != "localhost" && lower != "::1" && lower != "0.0.0.0") {
    throw Error("方案里的地址不是本机地址：" + base);
  }
  return {std::move(base), port};
}

Deployment register_service(const Config& config, std::string_view label, std::string_view model,
                            const json& endpoint, std::string_view session_id,
                            std::optional<json> record) {
  // Comes first so that a bad address throws before the port is looked up or the state touched. A
  // missing base_url becomes null, then an empty text, and fails as malformed.
  const LocalAddress address =
      local_address(endpoint.is_object() && endpoint.contains("base_url") ? endpoint["base_url"]
                                                                          : json());
  const std::string served = non_empty_text(endpoint, "model").value_or(std::string(model));
  const std::string trimmed_label(text::trim(text::lossy_utf8(label)));

  const std::optional<process::PortOwner> owner = process::port_owner(address.port);
  if (record) {
    json r = record_object(record);
    // The caller's own `process` value is replaced by what was seen on the port; with no owner
    // found only the port remains, and the service is registered all the same.
    if (owner) {
      const process::ProcessInfo info = process::process_info(owner->pid);
      r["process"] = json{{"pid", owner->pid},
                          {"name", owner->name},
                          {"executable", info.executable},
                          {"command_line", info.command_line},
                          {"port", address.port}};
    } else {
      r["process"] = json{{"port", address.port}};
    }
    record = std::move(r);
  }

  Deployment d;
  d.framework = "arena-" + std::to_string(address.port);
  d.model = model.empty() ? served : std::string(model);
  d.served_model = served;
  d.port = address.port;
  d.pid = 0;
  d.base_url = address.base_url;
  d.started_at = state::unix_now();
  d.log_file = "";
  d.source = "arena";
  d.label = trimmed_label.empty() ? std::string(kDefaultLabel) : trimmed_label;
  d.api_key = non_empty_text(endpoint, "api_key");
  if (owner && !owner->name.empty()) d.process = owner->name;
  d.session_id = std::string(session_id);
  d.record = std::move(record);

  // Removing and adding in one update means that registering an address again replaces its entry
  // instead of doubling it.
  state::update(config, [&](State& state) {
    state::remove_base_url(state.deployments, d.base_url);
    state.add_deployment(d);
  });
  return d;
}

// Recorded items without a usable target are skipped, and the server itself is put in front when
// no recorded item stands for it. One recorded file item `a` thus gives the default server item,
// then `a`.
std::vector<json> footprint(const Deployment& d) {
  std::vector<json> items;
  if (!is_online_agent_entry(d)) return items;
  if (d.record && d.record->is_object()) {
    const auto list = d.record->find("footprint");
    if (list != d.record->end() && list->is_array()) {
      for (const json& item : *list) {
        const std::optional<std::string> target = target_of(item);
        if (target && !text::is_blank(text::lossy_utf8(*target))) items.push_back(item);
      }
    }
    const auto removed = d.record->find("service_removed");
    // Without this check the default server item would come back after its removal, and the entry
    // could never run empty.
    if (removed != d.record->end() && removed->is_boolean() && removed->get<bool>()) return items;
  }
  if (std::any_of(items.begin(), items.end(), is_server_kind)) return items;
  items.insert(items.begin(), default_server_item(d));
  return items;
}

// First finds which of our own servers are not running, then changes the state in one update.
// Returns the names of the dropped entries; an entry with items left stays, with its shortened
// list.
std::vector<std::string> apply_removal(const Config& config, const std::vector<json>& removes) {
  const auto entries_for = [&removes](const Deployment& d) {
    std::vector<const json*> entries;
    for (const json& r : removes) {
      const std::optional<std::string> service = text_member(r, "service");
      if (service && *service == d.framework) entries.push_back(&r);
    }
    return entries;
  };
  // Which of our own servers named here may lose their records: those found not running. Decided
  // before the lock is taken, since asking may run a tool.
  std::vector<Deployment> not_running;
  for (const Deployment& d : State::load(config).deployments) {
    if (is_online_agent_entry(d) || entries_for(d).empty()) continue;
    if (server_process(config, d).kind != ServerProcess::Kind::ours) not_running.push_back(d);
  }
  const auto checked_not_running = [&not_running](const Deployment& d) {
    return std::any_of(not_running.begin(), not_running.end(),
                       [&d](const Deployment& n) { return state::same_record(n, d); });
  };

  std::vector<std::string> removed;
  state::update(config, [&](State& state) {
    removed.clear();
    std::vector<bool> drop(state.deployments.size(), false);
    for (size_t i = 0; i < state.deployments.size(); ++i) {
      Deployment& d = state.deployments[i];
      const std::vector<const json*> entries = entries_for(d);
      if (entries.empty()) continue;
      // Our own server still running, or recorded since the check: forgetting its record could
      // orphan it.
      if (!is_online_agent_entry(d) && !checked_not_running(d)) continue;
      const bool server_gone =
          std::any_of(entries.begin(), entries.end(), [](const json* e) { return is_server_kind(*e); });
      std::set<std::string> targets;
      for (const json* e : entries) {
        if (std::optional<std::string> t = target_of(*e)) targets.insert(std::move(*t));
      }
      // For one of our own servers footprint is empty, so any entry naming it drops its record
      // here, whatever its kind or target.
      std::vector<json> left = footprint(d);
      std::erase_if(left, [&](const json& item) {
        const std::optional<std::string> t = target_of(item);
        // A removal of server kind clears each server item even when the target texts differ.
        return (t && targets.count(*t)) || (server_gone && is_server_kind(item));
      });
      if (left.empty()) {
        drop[i] = true;
        removed.push_back(d.framework);
        continue;
      }
      json r = record_object(d.record);
      // Example: the list is the default server item and file `a`. Removing the server leaves `a`
      // and sets service_removed; removing `a` in a later call then empties the list and drops the
      // entry.
      r["footprint"] = std::move(left);
      if (server_gone) r["service_removed"] = true;
      d.record = std::move(r);
    }
    std::vector<Deployment> kept;
    for (size_t i = 0; i < state.deployments.size(); ++i) {
      if (!drop[i]) kept.push_back(std::move(state.deployments[i]));
    }
    state.deployments = std::move(kept);
  });
  return removed;
}

json service_entry(const Deployment& d) {
  // Works on a copy, so taking the key out of `endpoint` below leaves the saved record as it was.
  json r = record_object(d.record);
  r["footprint"] = footprint(d);
  if (const auto endpoint = r.find("endpoint"); endpoint == r.end()) {
    r["endpoint"] = nullptr;
  } else if (endpoint->is_object()) {
    endpoint->erase("api_key");
  }
  return json{{"base_url", d.base_url},
              {"label", d.label ? json(*d.label) : json(nullptr)},
              {"model", d.served_model},
              {"record", std::move(r)},
              {"service", d.framework}};
}

std::vector<json> list_services(const Config& config) {
  const State state = State::load(config);
  std::vector<json> out;
  for (const Deployment& d : state.deployments) {
    if (is_online_agent_entry(d)) out.push_back(service_entry(d));
  }
  return out;
}

}  // namespace pxk::deploy
