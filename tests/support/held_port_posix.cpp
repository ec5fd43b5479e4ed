#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/os/system_error.hpp"
#include "support/held_port.hpp"
#include "support/loopback.hpp"

namespace pxk::testing {

std::string port_in_use_text() {
  return os::system_message(EADDRINUSE);
}

std::intptr_t HeldPort::listen_on(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNone;
  // Connections of earlier tests may linger on the port in TIME_WAIT; they do not make it busy.
  // A listener still keeps every other socket off the port, whether that one sets SO_REUSEADDR
  // or not (SO_REUSEPORT is left unset, so it cannot be shared that way either).
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  const sockaddr_in a = loopback_address(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return kNone;
  }
  return fd;
}

void HeldPort::close() noexcept {
  if (socket_ != kNone) ::close(static_cast<int>(socket_));
  socket_ = kNone;
}

}  // namespace pxk::testing
