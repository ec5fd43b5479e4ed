/*
 * Turns events into server-sent event text and pumps them from a source to a writer until the
 * source ends, the client leaves or a write fails. Only the first of these returns true.
 */
#include "server/http/sse.hpp"

namespace pxk::server::http {

namespace {

// Line breaks in the value are dropped, since one would start a new field: "a\nb" is written as
// "ab".
void append_field(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  for (char c : value) {
    if (c != '\n' && c != '\r') out += c;
  }
  out += '\n';
}

}  // namespace

// Data "a\r\nb" becomes "data: a", "data: b" and the blank line that ends the event; empty data
// still gives one "data: " line.
std::string format_event(const Event& e) {
  std::string out;
  if (!e.event.empty()) append_field(out, "event", e.event);
  std::string_view rest = e.data;
  for (;;) {
    const size_t brk = rest.find_first_of("\r\n");
    out += "data: ";
    out += rest.substr(0, brk);
    out += '\n';
    if (brk == std::string_view::npos) break;
    const size_t skip = rest.compare(brk, 2, "\r\n") == 0 ? 2 : 1;
    rest.remove_prefix(brk + skip);
  }
  out += '\n';
  return out;
}

bool pump_events(const EventSource& source, std::stop_token client_left,
                 std::chrono::milliseconds idle,
                 const std::function<bool(std::string_view)>& write) {
  while (!client_left.stop_requested()) {
    const Pull next = source(client_left, idle);
    // The client may have left while the source waited; what it returned is then dropped unsent.
    if (client_left.stop_requested()) return false;
    switch (next.kind) {
      case Pull::end:
        return true;
      case Pull::idle:
        if (!write(kKeepAliveComment)) return false;
        break;
      case Pull::item:
        if (!write(format_event(next.event))) return false;
        break;
    }
  }
  return false;
}

}  // namespace pxk::server::http
