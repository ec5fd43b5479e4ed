/*
 * Waits on, reads, writes, names and closes one connected descriptor through the POSIX calls. Both
 * waits go through one poll() helper, and both address lookups through one helper that is handed
 * the system call to make. Nothing is kept between calls; after close() the system may reuse the
 * number, so the handle must not be used again.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "server/http/socket.hpp"

namespace pxk::server::http::socket {

namespace {

int fd_of(Handle socket) {
  return static_cast<int>(socket);
}

Wait wait_for(Handle socket, short events, std::chrono::milliseconds limit) {
  pollfd p{fd_of(socket), events, 0};
  int n;
  do {
    n = ::poll(&p, 1, static_cast<int>(limit.count()));
  } while (n < 0 && errno == EINTR);
  if (n == 0) return Wait::timeout;
  if (n < 0) return Wait::failed;
  // A readable socket whose peer has gone reads its end (0) or its error itself.
  if ((p.revents & events) != 0) return Wait::ready;
  // poll() reports an error or hang-up even when not asked for; one that comes without the awaited
  // event lands here.
  return Wait::failed;
}

// Clearing first means a failed lookup or another address family leaves empty and 0, not the
// caller's old values.
void end_of(int (*name)(int, sockaddr*, socklen_t*), Handle socket, std::string& address,
            int& port) {
  address.clear();
  port = 0;
  sockaddr_storage a{};
  socklen_t size = sizeof a;
  if (name(fd_of(socket), reinterpret_cast<sockaddr*>(&a), &size) != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    if (::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text)) address = text;
    // The port is stored in network order: 8080 is the bytes 1F 90, which a little-endian machine
    // would read as 36895 without ntohs().
    port = ntohs(v4.sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    if (::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text)) address = text;
    port = ntohs(v6.sin6_port);
  }
}

}  // namespace

Wait wait_readable(Handle socket, std::chrono::milliseconds limit) {
  return wait_for(socket, POLLIN, limit);
}

Wait wait_writable(Handle socket, std::chrono::milliseconds limit) {
  return wait_for(socket, POLLOUT, limit);
}

std::ptrdiff_t receive(Handle socket, char* into, std::size_t size) {
  ssize_t n;
  do {
    n = ::recv(fd_of(socket), into, size, 0);
  } while (n < 0 && errno == EINTR);
  return n;
}

std::ptrdiff_t send(Handle socket, const char* bytes, std::size_t size) {
  ssize_t n;
  do {
    // Without MSG_NOSIGNAL, sending to a peer that has gone raises SIGPIPE, which by default ends
    // the process; with it the call just returns -1.
    n = ::send(fd_of(socket), bytes, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

void peer_end(Handle socket, std::string& address, int& port) {
  end_of(::getpeername, socket, address, port);
}

void local_end(Handle socket, std::string& address, int& port) {
  end_of(::getsockname, socket, address, port);
}

void close(Handle socket) {
  ::shutdown(fd_of(socket), SHUT_RDWR);
  ::close(fd_of(socket));
}

}  // namespace pxk::server::http::socket
