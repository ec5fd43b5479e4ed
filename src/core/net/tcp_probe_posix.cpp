/*
 * Tests whether a host accepts a TCP connection, keeping nothing between calls. tcp_reachable
 * resolves the name and hands at most two addresses in turn to connect_within, which bounds its
 * wait with a non-blocking socket and poll. The limit covers connecting only; the name lookup
 * takes as long as the resolver needs.
 */
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "core/net/tcp_probe.hpp"

namespace pxk::net {
namespace {

bool connect_within(const addrinfo& a, std::chrono::milliseconds limit) {
  int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);
  if (fd < 0) return false;
  bool ok = false;
  if (::connect(fd, a.ai_addr, a.ai_addrlen) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
      r = ::poll(&p, 1, static_cast<int>(limit.count()));
    } while (r < 0 && errno == EINTR);
    // poll also reports a socket as ready when the connection was refused, so SO_ERROR must be
    // read: only 0 there means the connection was made.
    if (r > 0) {
      int err = 0;
      socklen_t len = sizeof err;
      ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

bool tcp_reachable(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || !list) return false;
  bool ok = false;
  int tried = 0;
  for (addrinfo* a = list; a && tried < 2 && !ok; a = a->ai_next, ++tried) ok = connect_within(*a, limit);
  ::freeaddrinfo(list);
  return ok;
}

}  // namespace pxk::net
