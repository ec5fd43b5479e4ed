#pragma once
// Server-sent event streams: the item a source gives, its text form, and the loop that runs one
// stream to its end. The loop is independent of the connection it writes to.

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace pxk::server::http {

struct Event {
  std::string event;  // the "event:" line, left out when empty
  std::string data;   // one "data:" line per line of text
};

// What a source gives for one wait.
struct Pull {
  enum Kind { item, idle, end } kind = end;
  Event event;  // for `item`

  static Pull of(Event e) { return {item, std::move(e)}; }
  static Pull nothing_yet() { return {idle, {}}; }
  static Pull finished() { return {end, {}}; }
};

// A blocking source of events. Each call waits for the next item for at most `wait`: it gives the
// item, `idle` when the wait ran out, or `end` when the stream is over. It must also return soon
// after `client_left` is requested (what it gives then is not written).
using EventSource =
    std::function<Pull(std::stop_token client_left, std::chrono::milliseconds wait)>;

// "event: …\ndata: …\n\n"; line breaks (LF, CR or CRLF) inside the data start a new "data:"
// line, line breaks inside the name are dropped.
std::string format_event(const Event& e);

// The comment sent after an idle wait, so that the connection never looks dead.
inline constexpr std::string_view kKeepAliveComment = ":\n\n";

// Runs a stream: each item is written as it comes, the keep-alive comment after each idle wait of
// `idle`. Returns true when the source ended, false when the client left or a write failed.
bool pump_events(const EventSource& source, std::stop_token client_left,
                 std::chrono::milliseconds idle,
                 const std::function<bool(std::string_view)>& write);

}  // namespace pxk::server::http
