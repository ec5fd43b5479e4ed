#include "common/discovery.hpp"

#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "common/json/members.hpp"
#include "common/os/fsutil.hpp"

namespace pxk::discovery {

namespace {

constexpr const char* kKeys[] = {"url", "token", "pid", "version", "api_version"};

bool is_known_key(const std::string& key) {
  for (const char* k : kKeys) {
    if (key == k) return true;
  }
  return false;
}

}  // namespace

std::filesystem::path daemon_json_path(const std::filesystem::path& home) {
  return home / "daemon.json";
}

std::optional<Discovery> parse(std::string_view text) {
  using nlohmann::json;
  // The plain parser lets a repeated key win silently; the record's own rule refuses one.
  std::set<std::string> seen;
  bool repeated = false;
  const json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if (depth == 1 && event == json::parse_event_t::key) {
      const std::string key = parsed.get<std::string>();
      if (is_known_key(key) && !seen.insert(key).second) repeated = true;
    }
    return true;
  };
  const json doc = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object() || repeated) return std::nullopt;

  Discovery d;
  const auto pid = doc.find("pid");
  if (pid == doc.end() || !pid->is_number_unsigned() ||
      pid->get<uint64_t>() > std::numeric_limits<uint32_t>::max()) {
    return std::nullopt;
  }
  d.pid = static_cast<uint32_t>(pid->get<uint64_t>());
  const auto url = pxk::json::text_member(doc, "url");
  const auto token = pxk::json::text_member(doc, "token");
  const auto version = pxk::json::text_member(doc, "version");
  const auto api_version = pxk::json::text_member(doc, "api_version");
  if (!url || !token || !version || !api_version) return std::nullopt;
  d.url = *url;
  d.token = *token;
  d.version = *version;
  d.api_version = *api_version;
  return d;
}

std::optional<Discovery> read_discovery(const std::filesystem::path& home) {
  try {
    return parse(os::read_file(daemon_json_path(home)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string to_pretty(const Discovery& d) {
  nlohmann::ordered_json j;
  j["url"] = d.url;
  j["token"] = d.token;
  j["pid"] = d.pid;
  j["version"] = d.version;
  j["api_version"] = d.api_version;
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace pxk::discovery
