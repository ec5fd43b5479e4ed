#pragma once
// The record of a running local service, `daemon.json` in the data home: written by the service
// once it listens, deleted when it ends, read by `pxk shutdown` / `pxk stop` and by the launcher to
// find it. Shared by both programs, so it lives here.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/record.hpp"

namespace pxk::discovery {

struct Discovery {
  std::string url;    // "http://127.0.0.1:<port>"
  std::string token;  // the service's Bearer token
  uint32_t pid = 0;   // the service's process
  std::string version;
  std::string api_version;

  static const json::Schema<Discovery>& json_schema();
  bool operator==(const Discovery&) const = default;
};

// <home>/daemon.json for the data home `home`. Creates nothing.
std::filesystem::path daemon_json_path(const std::filesystem::path& home);

// The record in `text` by the strict reading rules, the one reader of daemon.json for every
// program: the object form (the five keys in any order, other keys skipped whatever they hold, a
// repeated one of the five refused) or the array form (exactly the five values in declared order);
// the texts as they stand, `pid` an integer from 0 to 4294967295; nothing but white space after
// the value. Throws the ReadError, without a field path.
Discovery deserialize(std::string_view text);

// deserialize(), with any failure as none.
std::optional<Discovery> parse(std::string_view text);

// The record at daemon_json_path(home), or none when the file is missing, unreadable (not a
// regular file, too big) or does not read. Never throws.
std::optional<Discovery> read_discovery(const std::filesystem::path& home);

// The file's text: the five keys in the order above, two-space indent, no final line feed.
std::string to_pretty(const Discovery& d);

}  // namespace pxk::discovery
