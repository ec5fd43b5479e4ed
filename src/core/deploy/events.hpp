#pragma once
// What the deployment engine reports while it works: phases (`step`), transfer states
// (`progress`) and lines of detail (`log`). Every report reaches the caller through its
// ProgressSink, synchronously and in the order emitted; a failure is never an event but the
// error the operation throws.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace pxk::deploy {

struct Progress {
  std::string what;    // the label of the transfer
  uint64_t done = 0;   // bytes so far
  uint64_t total = 0;  // bytes expected; 0 when unknown

  bool operator==(const Progress&) const = default;
};

struct Event {
  enum class Type { step, progress, log };

  Type type = Type::log;
  std::string text;   // step and log
  Progress progress;  // progress

  static Event step(std::string text) { return {Type::step, std::move(text), {}}; }
  static Event log(std::string text) { return {Type::log, std::move(text), {}}; }
  static Event make_progress(Progress p) { return {Type::progress, {}, std::move(p)}; }

  bool operator==(const Event&) const = default;
};

// "step", "progress" or "log".
const char* event_type_name(Event::Type type);

// The JSON form of an event, keys in this order: {"type": "step", "data": <text>} (and so for
// "log"), {"type": "progress", "data": {"what": …, "done": …, "total": …}}.
nlohmann::ordered_json to_ordered_json(const Event& event);

// Receives the engine's events. The caller owns it and keeps whatever state it needs behind it
// (shared with other threads under its own lock): it may be called from any thread, one call at a
// time, and must return promptly. An empty sink drops every event.
using ProgressSink = std::function<void(Event)>;

// Hands `event` to `sink` unless the sink is empty.
inline void emit(const ProgressSink& sink, Event event) {
  if (sink) sink(std::move(event));
}

}  // namespace pxk::deploy
