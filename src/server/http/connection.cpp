/*
 * Runs the request loop of one socket and gives cpp-httplib a stream whose waits can be cut short
 * by a server stop. The loop waits for a request's first bytes, resets the per-request flags, and
 * hands a new stream to the `serve` callback. Received bytes stay in the Connection, which
 * outlives those streams, so bytes sent ahead reach the next request. A thread-local pointer lets
 * code deep inside `serve` mark the request as serving, after which a stop no longer cuts its
 * reads.
 */
#include "server/http/connection.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace pxk::server::http {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often a connection that waits for its client looks whether the server is stopping.
constexpr milliseconds kStopSlice{10};

class Connection {
 public:
  Connection(socket::Handle socket, const std::atomic<bool>& stopping,
             const ConnectionLimits& limits)
      : socket_(socket), stopping_(stopping), limits_(limits) {}

  socket::Handle socket() const { return socket_; }

  enum class Next { request, last_request, close };

  // Waits for the first bytes of the next request.
  Next await_request() {
    const Clock::time_point deadline = Clock::now() + limits_.keep_alive;
    // The first wait is zero, so input already there is found at once, even during a stop. Later
    // waits last at most 10 ms, which bounds how late a stop is noticed.
    for (milliseconds wait{0};; wait = kStopSlice) {
      const bool stop = stopping_.load();
      if (pending() > 0) return stop ? Next::last_request : Next::request;
      switch (socket::wait_readable(socket_, std::min(wait, left(deadline)))) {
        case socket::Wait::ready:
          return stop ? Next::last_request : Next::request;
        case socket::Wait::failed:
          return Next::close;
        case socket::Wait::timeout:
          break;
      }
      if (stop || Clock::now() >= deadline) return Next::close;
    }
  }

  void begin_request() {
    // Both flags belong to one request. If serving_ stayed true from the request before, a
    // half-sent head could hold up a stop for the whole read limit.
    serving_ = false;
    cut_ = false;
  }
  void serving() { serving_ = true; }

  // Up to `size` bytes of the request: kept ones first, else what the socket has, waiting for it
  // as long as the read limit allows and no stop cuts the wait. -1 on failure, 0 at the end.
  std::ptrdiff_t read(char* into, std::size_t size) {
    // The socket is read only when the buffer is empty, so refilling from index 0 overwrites
    // nothing unread. After receiving 300 bytes and handing out 100, begin_ is 100 and end_ is
    // 300; the next call serves from the remaining 200 and may return fewer bytes than asked for.
    if (pending() == 0) {
      if (!wait_for_bytes()) return -1;
      const std::ptrdiff_t n = socket::receive(socket_, buffer_.data(), buffer_.size());
      if (n <= 0) return n;
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const std::size_t n = std::min(size, pending());
    std::memcpy(into, buffer_.data() + begin_, n);
    begin_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }

  bool readable() { return pending() > 0 || wait_for_bytes(); }

  // A request cut by the stop gets no answer.
  bool writable() const {
    return !cut_ && socket::wait_writable(socket_, limits_.write) == socket::Wait::ready;
  }

 private:
  std::size_t pending() const { return end_ - begin_; }

  static milliseconds left(Clock::time_point deadline) {
    // Rounding up turns a remaining 0.3 ms into 1 ms; rounding down would give zero waits and a
    // busy loop until the deadline.
    return std::max(milliseconds{0}, std::chrono::ceil<milliseconds>(deadline - Clock::now()));
  }

  bool wait_for_bytes() {
    // The deadline starts afresh with each wait, so it limits one pause and not the time of the
    // whole request.
    const Clock::time_point deadline = Clock::now() + limits_.read;
    for (milliseconds wait{0};; wait = kStopSlice) {
      switch (socket::wait_readable(socket_, std::min(wait, left(deadline)))) {
        case socket::Wait::ready:
          return true;
        case socket::Wait::failed:
          return false;
        case socket::Wait::timeout:
          break;
      }
      // Looked at only after a wait has timed out, so bytes that have already arrived are still
      // read during a stop. Setting cut_ then makes writable() refuse, which keeps an error answer
      // from being sent for the half-read request.
      if (stopping_.load() && !serving_) {
        cut_ = true;
        return false;
      }
      if (Clock::now() >= deadline) return false;
    }
  }

  socket::Handle socket_;
  const std::atomic<bool>& stopping_;
  const ConnectionLimits& limits_;
  bool serving_ = false;
  bool cut_ = false;
  // Bytes received and not yet handed to the request; they may begin the next one.
  std::array<char, 16 * 1024> buffer_{};
  std::size_t begin_ = 0, end_ = 0;
};

thread_local Connection* current = nullptr;

class ConnectionStream final : public httplib::Stream {
 public:
  explicit ConnectionStream(Connection& connection) : connection_(connection) {}

  bool is_readable() const override { return connection_.readable(); }
  bool is_writable() const override { return connection_.writable(); }
  ssize_t read(char* ptr, size_t size) override {
    return static_cast<ssize_t>(connection_.read(ptr, size));
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!connection_.writable()) return -1;
    return static_cast<ssize_t>(socket::send(connection_.socket(), ptr, size));
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    socket::peer_end(connection_.socket(), ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    socket::local_end(connection_.socket(), ip, port);
  }
  socket_t socket() const override { return static_cast<socket_t>(connection_.socket()); }

 private:
  Connection& connection_;
};

}  // namespace

void serve_connection(socket::Handle socket, const std::atomic<bool>& stopping,
                      const ConnectionLimits& limits, const ServeRequest& serve) {
  Connection connection(socket, stopping, limits);
  current = &connection;
  for (std::size_t left = limits.max_requests; left > 0; --left) {
    const Connection::Next next = connection.await_request();
    if (next == Connection::Next::close) break;
    connection.begin_request();
    ConnectionStream stream(connection);
    // The last request the limit allows must be known before it is served, so that its answer can
    // announce the close. With max_requests 1 the first request is already the last.
    const bool last = next == Connection::Next::last_request || left == 1;
    bool closed = false;
    if (!serve(stream, last, closed) || closed || last) break;
  }
  // The pointer must not outlive the local Connection: a later serving_request() on this thread
  // would follow it into a dead object.
  current = nullptr;
  socket::close(socket);
}

void serving_request() {
  if (current) current->serving();
}

}  // namespace pxk::server::http
