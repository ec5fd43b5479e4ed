#include <winsock2.h>

#include "common/os/system_error.hpp"
#include "support/held_port.hpp"

namespace pxk::testing {

std::string port_in_use_text() {
  return os::system_message(WSAEADDRINUSE);
}

std::intptr_t HeldPort::listen_on(uint16_t port) {
  // Started once and never ended: a held port may live until the process ends.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return kNone;
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kNone;
  // Sockets are inheritable by default; a child that outlived the test would hold the port.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  // Without it a socket that sets SO_REUSEADDR could bind the port beside this one.
  const BOOL yes = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(s, 8) != 0) {
    closesocket(s);
    return kNone;
  }
  return static_cast<std::intptr_t>(s);
}

void HeldPort::close() noexcept {
  if (socket_ != kNone) closesocket(static_cast<SOCKET>(socket_));
  socket_ = kNone;
}

}  // namespace pxk::testing
