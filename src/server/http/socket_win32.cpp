/*
 * Does the socket work over Winsock, with WSAPoll() behind both waits and one shared helper behind
 * both address lookups. Byte counts pass through a clamp on their way to recv() and send(). The
 * calls need a successful WSAStartup() earlier in the process; none of them starts Winsock here.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>

#include "server/http/socket.hpp"

namespace pxk::server::http::socket {

namespace {

SOCKET socket_of(Handle socket) {
  return static_cast<SOCKET>(socket);
}

// Winsock takes lengths as int: a size of 3221225472 cast directly would turn negative, so it is
// cut to 2147483647. The caller must go by the returned count and move the rest in another call.
int chunk(std::size_t size) {
  return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

Wait wait_for(Handle socket, SHORT events, std::chrono::milliseconds limit) {
  WSAPOLLFD p{socket_of(socket), events, 0};
  const int n = ::WSAPoll(&p, 1, static_cast<INT>(limit.count()));
  if (n == 0) return Wait::timeout;
  if (n < 0) return Wait::failed;
  // A readable socket whose peer has gone reads its end (0) or its error itself.
  if ((p.revents & events) != 0) return Wait::ready;
  // Only an error, hang-up or invalid-socket flag came back, without the awaited event.
  return Wait::failed;
}

// WSAAPI is part of the pointer type because 32-bit Windows calls these functions with stdcall,
// not the compiler's default convention.
void end_of(int(WSAAPI* name)(SOCKET, sockaddr*, int*), Handle socket, std::string& address,
            int& port) {
  address.clear();
  port = 0;
  sockaddr_storage a{};
  int size = sizeof a;
  if (name(socket_of(socket), reinterpret_cast<sockaddr*>(&a), &size) != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(a);
    if (::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text)) address = text;
    port = ntohs(v4.sin_port);
  } else if (a.ss_family == AF_INET6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(a);
    if (::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text)) address = text;
    port = ntohs(v6.sin6_port);
  }
}

}  // namespace

Wait wait_readable(Handle socket, std::chrono::milliseconds limit) {
  return wait_for(socket, POLLRDNORM, limit);
}

Wait wait_writable(Handle socket, std::chrono::milliseconds limit) {
  return wait_for(socket, POLLWRNORM, limit);
}

std::ptrdiff_t receive(Handle socket, char* into, std::size_t size) {
  // SOCKET_ERROR is -1, so a failure is already the negative number that callers expect.
  return ::recv(socket_of(socket), into, chunk(size), 0);
}

std::ptrdiff_t send(Handle socket, const char* bytes, std::size_t size) {
  return ::send(socket_of(socket), bytes, chunk(size), 0);
}

void peer_end(Handle socket, std::string& address, int& port) {
  end_of(::getpeername, socket, address, port);
}

void local_end(Handle socket, std::string& address, int& port) {
  end_of(::getsockname, socket, address, port);
}

void close(Handle socket) {
  ::shutdown(socket_of(socket), SD_BOTH);
  ::closesocket(socket_of(socket));
}

}  // namespace pxk::server::http::socket
