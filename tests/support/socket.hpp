#pragma once
// A TCP socket of the test's own on 127.0.0.1, for tests and fakes that work below HTTP (exact
// bytes, a port that refuses, a proxy that records): BSD sockets on POSIX, Winsock on Windows,
// behind one type. Child processes never inherit it; it is closed at the end of its scope.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pxk::testing {

class TestSocket {
 public:
  // Connected to 127.0.0.1:<port>; `receive_buffer` (bytes, 0 for the system's own) is set before
  // the connection is made. Throws std::runtime_error "cannot connect to 127.0.0.1:<port>".
  static TestSocket connect(uint16_t port, int receive_buffer = 0);
  // A connection to 127.0.0.1:<port> that is started and not waited for.
  static TestSocket start_connect(uint16_t port);
  // Listening on 127.0.0.1:<port> (0: a port of the system's choice) with `backlog`. Throws
  // std::runtime_error when the port cannot be had.
  static TestSocket listen(uint16_t port, int backlog);
  // Bound to a port of the system's choice on 127.0.0.1 and never listened on: connections to it
  // are refused, and no other socket takes the port while it lives. Throws std::runtime_error.
  static TestSocket bound();

  TestSocket(TestSocket&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  TestSocket& operator=(TestSocket&& other) noexcept;
  TestSocket(const TestSocket&) = delete;
  TestSocket& operator=(const TestSocket&) = delete;
  ~TestSocket() { close(); }

  // The local port.
  uint16_t port() const;
  // The next connection of a listening socket, or none when accepting fails.
  std::optional<TestSocket> accept();
  // True when a read (or an accept) would not wait, within `timeout_ms`.
  bool wait_readable(int timeout_ms);
  // Bytes read into `buffer` (waits for some): more than 0, 0 at the end of the connection, or -1
  // on an error (a reset).
  long receive(char* buffer, size_t size);
  // Sends all of `bytes`; false when the peer stopped taking them (never a signal).
  bool send_all(std::string_view bytes);
  void shutdown_write();
  void close() noexcept;

 private:
  static constexpr std::intptr_t kNone = -1;
  explicit TestSocket(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = kNone;
};

inline TestSocket& TestSocket::operator=(TestSocket&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

}  // namespace pxk::testing
