/*
 * Makes loopback TCP sockets from Winsock and moves bytes over them, with the SOCKET kept as an
 * integer in handle_. The makers get their socket from new_socket, which starts Winsock on first
 * use, and give it to a TestSocket before anything else can fail, so a throw also closes it.
 * accept makes its sockets non-inheritable itself, as they do not come through new_socket.
 */
#include <winsock2.h>

#include <stdexcept>
#include <string>

#include "support/socket.hpp"

namespace pxk::testing {

namespace {

SOCKET socket_of(std::intptr_t handle) {
  return static_cast<SOCKET>(handle);
}

// Port and address go in network byte order. Port 0 leaves the choice to bind, and port() then
// tells which one it was.
sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// The static is initialised once, even with several threads calling, and keeps its result: after a
// failed WSAStartup each later call throws as well.
std::intptr_t new_socket() {
  // Started once and never ended: a socket may live until the process ends.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  const SOCKET s = started ? ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET;
  if (s == INVALID_SOCKET) throw std::runtime_error("socket failed");
  // Sockets are inheritable by default; a child that outlived the test would hold the port.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<std::intptr_t>(s);
}

}  // namespace

TestSocket TestSocket::connect(uint16_t port, int receive_buffer) {
  TestSocket s(new_socket());
  // Has to come before connect, since the window scale is settled in the TCP handshake.
  if (receive_buffer > 0) {
    ::setsockopt(socket_of(s.handle_), SOL_SOCKET, SO_RCVBUF,
                 reinterpret_cast<const char*>(&receive_buffer), sizeof receive_buffer);
  }
  const sockaddr_in a = loopback(port);
  if (::connect(socket_of(s.handle_), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
  }
  return s;
}

TestSocket TestSocket::start_connect(uint16_t port) {
  TestSocket s(new_socket());
  // Winsock sockets start out blocking, so this must be switched before connect for it to return
  // at once. The mode stays on, and receive then gives -1 also while no data has come.
  u_long nonblocking = 1;
  ::ioctlsocket(socket_of(s.handle_), FIONBIO, &nonblocking);
  const sockaddr_in a = loopback(port);
  ::connect(socket_of(s.handle_), reinterpret_cast<const sockaddr*>(&a), sizeof a);
  return s;
}

TestSocket TestSocket::listen(uint16_t port, int backlog) {
  TestSocket s(new_socket());
  const sockaddr_in a = loopback(port);
  if (::bind(socket_of(s.handle_), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(socket_of(s.handle_), backlog) != 0) {
    throw std::runtime_error("bind/listen on 127.0.0.1 failed");
  }
  return s;
}

TestSocket TestSocket::bound() {
  TestSocket s(new_socket());
  const sockaddr_in a = loopback(0);
  if (::bind(socket_of(s.handle_), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    throw std::runtime_error("cannot bind a loopback port");
  }
  return s;
}

uint16_t TestSocket::port() const {
  sockaddr_in a{};
  // Winsock takes the length as a plain int, not as a socklen_t.
  int len = sizeof a;
  if (::getsockname(socket_of(handle_), reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

std::optional<TestSocket> TestSocket::accept() {
  const SOCKET s = ::accept(socket_of(handle_), nullptr, nullptr);
  if (s == INVALID_SOCKET) return std::nullopt;
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return TestSocket(static_cast<std::intptr_t>(s));
}

bool TestSocket::wait_readable(int timeout_ms) {
  WSAPOLLFD p{socket_of(handle_), POLLRDNORM, 0};
  // A hang-up or an error also makes the result positive, so true can mean that the next receive
  // returns 0 or -1.
  return ::WSAPoll(&p, 1, timeout_ms) > 0;
}

long TestSocket::receive(char* buffer, size_t size) {
  // SOCKET_ERROR is -1, so the result of recv can be passed on as it is.
  return ::recv(socket_of(handle_), buffer, static_cast<int>(size), 0);
}

bool TestSocket::send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // No flag is needed against a signal here: Winsock reports a closed peer only through the
    // return value. A partial send drops the bytes taken and loops with the rest.
    const int n = ::send(socket_of(handle_), bytes.data(), static_cast<int>(bytes.size()), 0);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Ends only the sending side: the peer reads the end of the connection after the last bytes, and
// receive still works here.
void TestSocket::shutdown_write() {
  ::shutdown(socket_of(handle_), SD_SEND);
}

void TestSocket::close() noexcept {
  // A moved-from or already closed object holds kNone, so its destructor does nothing.
  if (handle_ != kNone) ::closesocket(socket_of(handle_));
  handle_ = kNone;
}

}  // namespace pxk::testing
