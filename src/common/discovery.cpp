/*
 * Turns the text of daemon.json into a Discovery and back, both by way of one schema.
 * read_discovery() takes the file's text to parse(), which wraps deserialize() and turns a
 * ReadError into none.
 */
#include "common/discovery.hpp"

#include "common/json/record.hpp"
#include "common/os/fsutil.hpp"

namespace pxk::discovery {

std::filesystem::path daemon_json_path(const std::filesystem::path& home) {
  return home / "daemon.json";
}

const json::Schema<Discovery>& Discovery::json_schema() {
  // Built once, on the first call, and handed out by reference, so it must stay static.
  static const json::Schema<Discovery> s("Discovery",
                                         {
                                             json::required("url", &Discovery::url),
                                             json::required("token", &Discovery::token),
                                             json::required("pid", &Discovery::pid),
                                             json::required("version", &Discovery::version),
                                             json::required("api_version", &Discovery::api_version),
                                         });
  return s;
}

Discovery deserialize(std::string_view text) {
  return json::read_without_path<Discovery>(text);
}

std::optional<Discovery> parse(std::string_view text) {
  try {
    return deserialize(text);
  } catch (const json::ReadError&) {
    return std::nullopt;
  }
}

std::optional<Discovery> read_discovery(const std::filesystem::path& home) {
  const std::optional<std::string> text = os::try_read_file(daemon_json_path(home));
  // A missing file and a malformed one both end as none, so callers can't tell them apart.
  if (!text) return std::nullopt;
  return parse(*text);
}

std::string to_pretty(const Discovery& d) {
  return json::pretty(json::to_ordered_json(d));
}

}  // namespace pxk::discovery
