/*
 * Builds, bounds and identifies log entries. log_entry stamps a new one, push_log appends it to a
 * record in memory, and the key functions let a merge recognise entries it already holds. Nothing
 * here locks or writes to disk.
 */
#include "core/arena/session_log.hpp"

#include <cstdio>

#include "common/json/record.hpp"
#include "common/text.hpp"

namespace pxk::arena {
namespace {

using Json = nlohmann::json;

Json cut(std::string_view text) {
  return std::string(text::cut_chars(text, kLogTextLimit));
}

}  // namespace

std::string utc_time_text(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Day and clock both come from the clamped value: 90061 seconds after the epoch gives
  // 1970-01-02T01:01:01Z.
  const sys_seconds at = std::max(floor<seconds>(t), sys_seconds{});
  const sys_days day = floor<days>(at);
  const year_month_day date(day);
  const hh_mm_ss clock(at - day);
  char out[40];
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return out;
}

LogEntry log_entry(std::string_view action, std::string_view detail,
                   const std::optional<std::string>& result) {
  return {{"action", std::string(action)},
          {"detail", cut(detail)},
          {"result", result ? cut(*result) : Json()},
          {"time", utc_time_text(std::chrono::system_clock::now())}};
}

void push_log(Json& record, LogEntry entry) {
  // operator[] creates a missing "log" as null, which the next line turns into a list.
  Json& log = record["log"];
  if (!log.is_array()) log = Json::array();
  log.push_back(std::move(entry));
  // With 103 entries the first 3 go. The size test keeps the end of the range from falling before
  // begin().
  if (log.size() > kLogLimit) log.erase(log.begin(), log.end() - kLogLimit);
}

std::string entry_key(const LogEntry& entry) {
  // operator[] on a const object is undefined for a missing key, so contains is asked first. Texts
  // keep their JSON quotes, which tells the text "null" from a missing member.
  const auto part = [&entry](const char* name) {
    return entry.is_object() && entry.contains(name) ? json::compact(entry[name]) : "null";
  };
  std::string key = part("time");
  key += '|';
  key += part("action");
  key += '|';
  key += part("detail");
  return key;
}

void log_entry_key(const Json& log, std::set<std::string>& keys) {
  if (!log.is_array()) return;
  for (const Json& entry : log) keys.insert(entry_key(entry));
}

}  // namespace pxk::arena
