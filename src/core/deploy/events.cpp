/*
 * Converts an event to JSON: its type gives the tag and decides whether the data is a transfer
 * object or plain text.
 */
#include "core/deploy/events.hpp"

namespace pxk::deploy {

const char* event_type_name(Event::Type type) {
  switch (type) {
    case Event::Type::step:
      return "step";
    case Event::Type::progress:
      return "progress";
    case Event::Type::log:
      return "log";
  }
  // Reached only by a value outside the enumeration, which to_ordered_json likewise treats as
  // text.
  return "log";
}

nlohmann::ordered_json to_ordered_json(const Event& event) {
  // Keeps insertion order, so the assignments below fix the key order; plain nlohmann::json would
  // sort "data" before "type".
  nlohmann::ordered_json j;
  j["type"] = event_type_name(event.type);
  if (event.type == Event::Type::progress) {
    nlohmann::ordered_json data;
    data["what"] = event.progress.what;
    data["done"] = event.progress.done;
    data["total"] = event.progress.total;
    j["data"] = std::move(data);
  } else {
    j["data"] = event.text;
  }
  return j;
}

}  // namespace pxk::deploy
