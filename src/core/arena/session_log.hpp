#pragma once
// The log of a Pexara Arena session record: what the user did and what came back, oldest first,
// at most kLogLimit entries. An entry is a JSON object {"action", "detail", "result", "time"}:
// `time` a UTC text YYYY-MM-DDTHH:MM:SSZ, `action` as given, `detail` and `result` cut to their
// first kLogTextLimit characters, `result` null when there is none.

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace pxk::arena {

// One log entry (the shape above; entries read from files may be anything).
using LogEntry = nlohmann::json;

inline constexpr size_t kLogLimit = 100;
inline constexpr size_t kLogTextLimit = 500;

// `t` in UTC as "YYYY-MM-DDTHH:MM:SSZ" (proleptic Gregorian, the year at least four digits); a
// time before 1970 gives "1970-01-01T00:00:00Z".
std::string utc_time_text(std::chrono::system_clock::time_point t);

// An entry made now: `action` whole, `detail` and `result` cut to kLogTextLimit characters.
LogEntry log_entry(std::string_view action, std::string_view detail,
                   const std::optional<std::string>& result);

// Appends `entry` to the record's "log" (made an empty list first when it is not one) and drops
// the oldest entries beyond kLogLimit.
void push_log(nlohmann::json& record, LogEntry entry);

// The key that identifies an entry when logs are merged: the compact JSON of its "time", "action"
// and "detail" (null when missing) joined with "|". Two entries with equal keys are one entry,
// whatever their results.
std::string entry_key(const LogEntry& entry);

// Adds to `keys` the entry_key of every entry of `log` (a list; anything else adds nothing).
void log_entry_key(const nlohmann::json& log, std::set<std::string>& keys);

}  // namespace pxk::arena
