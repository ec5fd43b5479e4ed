#pragma once
// A TCP port on 127.0.0.1 kept busy by a listener of the test's own for as long as the object
// lives: for tests of what a program does when the port it wants is taken, and as the claim on a
// test process's port block (port_block.hpp). No other socket on the same network can bind the
// port meanwhile, whatever options it sets; connections wait unanswered in the backlog. Child
// processes do not inherit it.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace pxk::testing {

// The system's text of a bind to a port that another socket holds, as pxk reports it
// (os::system_message): what a program says when the port it was given is in use.
std::string port_in_use_text();

class HeldPort {
 public:
  // Throws std::runtime_error "cannot hold port <port>" when the port is busy.
  explicit HeldPort(uint16_t port) : socket_(listen_on(port)) {
    if (socket_ == kNone) throw std::runtime_error("cannot hold port " + std::to_string(port));
  }
  // None when the port is busy (or no socket can be had).
  static std::optional<HeldPort> try_hold(uint16_t port) {
    const std::intptr_t s = listen_on(port);
    if (s == kNone) return std::nullopt;
    return HeldPort(s);
  }

  HeldPort(HeldPort&& other) noexcept : socket_(other.socket_) { other.socket_ = kNone; }
  HeldPort& operator=(HeldPort&& other) noexcept {
    if (this != &other) {
      close();
      socket_ = other.socket_;
      other.socket_ = kNone;
    }
    return *this;
  }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  ~HeldPort() { close(); }

 private:
  static constexpr std::intptr_t kNone = -1;
  explicit HeldPort(std::intptr_t socket) : socket_(socket) {}
  // The listening socket, or kNone.
  static std::intptr_t listen_on(uint16_t port);
  void close() noexcept;

  std::intptr_t socket_ = kNone;
};

}  // namespace pxk::testing
