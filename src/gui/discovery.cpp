#include "gui/discovery.hpp"

#include <algorithm>

#include "common/json/record.hpp"
#include "common/os/fsutil.hpp"

namespace pxk::gui {

namespace {

constexpr std::string_view kServicePrefix = "http://127.0.0.1:";

// The deepest nesting of arrays and objects in `text`, for well-formed JSON (brackets inside
// strings do not count). The record reader checks the form; this only measures.
int nesting_depth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

std::optional<uint16_t> service_port(std::string_view url) {
  if (!url.starts_with(kServicePrefix)) return std::nullopt;
  const std::string_view digits = url.substr(kServicePrefix.size());
  if (digits.empty() || digits.size() > 5 || digits.front() == '0') return std::nullopt;
  uint32_t port = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<uint32_t>(c - '0');
  }
  if (port > 65535) return std::nullopt;
  return static_cast<uint16_t>(port);
}

bool is_service_token(std::string_view token) {
  return token.size() == 48 && std::all_of(token.begin(), token.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::optional<discovery::Discovery> parse_discovery(std::string_view bytes) {
  if (nesting_depth(bytes) > kMaxNesting) return std::nullopt;
  discovery::Discovery d;
  try {
    // The record's own reader takes the object form and the array form alike.
    d = json::read<discovery::Discovery>(bytes);
  } catch (const json::ReadError&) {
    return std::nullopt;
  }
  if (!service_port(d.url) || !is_service_token(d.token)) return std::nullopt;
  return d;
}

std::optional<discovery::Discovery> read_discovery(const std::filesystem::path& home) {
  const std::optional<std::string> bytes = os::try_read_file(discovery::daemon_json_path(home));
  if (!bytes) return std::nullopt;
  return parse_discovery(*bytes);
}

std::string page_address(const discovery::Discovery& service) {
  std::string address = service.url;
  address += "/ui#token=";
  address += service.token;
  return address;
}

}  // namespace pxk::gui
