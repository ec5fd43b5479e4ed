#pragma once
// A TCP port on 127.0.0.1 kept busy by a listener of the test's own, for tests of what a program
// does when the port it wants is taken.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "support/loopback.hpp"

namespace pxk::testing {

class HeldPort {
 public:
  explicit HeldPort(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    const sockaddr_in a = loopback_address(port);
    // Connections of earlier tests may linger on the port in TIME_WAIT; they do not make it busy.
    const int yes = 1;
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd_, 8) != 0) {
      if (fd_ >= 0) ::close(fd_);
      throw std::runtime_error("cannot hold port " + std::to_string(port));
    }
  }
  ~HeldPort() { ::close(fd_); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

 private:
  int fd_;
};

}  // namespace pxk::testing
