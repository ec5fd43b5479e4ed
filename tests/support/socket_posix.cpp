/*
 * Makes loopback TCP sockets from POSIX calls and moves bytes over them, with the descriptor kept
 * in handle_. Each maker hands its new descriptor to a TestSocket before the first call that can
 * fail, so a throw also closes it. close resets handle_ to kNone, which lets it run again from the
 * destructor.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "support/loopback.hpp"
#include "support/socket.hpp"

namespace pxk::testing {

namespace {

int fd_of(std::intptr_t handle) {
  return static_cast<int>(handle);
}

int new_socket(int flags = 0) {
  // Close-on-exec is set as the socket is created, so a fork on another thread finds no moment in
  // which it could be inherited.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  return fd;
}

}  // namespace

TestSocket TestSocket::connect(uint16_t port, int receive_buffer) {
  TestSocket s(new_socket());
  // Set before connecting because TCP settles the window scale in the handshake.
  if (receive_buffer > 0) {
    ::setsockopt(fd_of(s.handle_), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  const sockaddr_in a = loopback_address(port);
  if (::connect(fd_of(s.handle_), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
  }
  return s;
}

TestSocket TestSocket::start_connect(uint16_t port) {
  // Non-blocking, so connect returns at once, normally with EINPROGRESS, and its result is not
  // looked at. The socket stays non-blocking: receive gives -1 also when no data has come yet.
  TestSocket s(new_socket(SOCK_NONBLOCK));
  const sockaddr_in a = loopback_address(port);
  ::connect(fd_of(s.handle_), reinterpret_cast<const sockaddr*>(&a), sizeof a);
  return s;
}

TestSocket TestSocket::listen(uint16_t port, int backlog) {
  TestSocket s(new_socket());
  const sockaddr_in a = loopback_address(port);
  if (::bind(fd_of(s.handle_), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(fd_of(s.handle_), backlog) != 0) {
    throw std::runtime_error("bind/listen on 127.0.0.1 failed");
  }
  return s;
}

TestSocket TestSocket::bound() {
  TestSocket s(new_socket());
  const sockaddr_in a = loopback_address(0);
  if (::bind(fd_of(s.handle_), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    throw std::runtime_error("cannot bind a loopback port");
  }
  return s;
}

uint16_t TestSocket::port() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd_of(handle_), reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

std::optional<TestSocket> TestSocket::accept() {
  // An accepted socket does not take over close-on-exec from the listening one, so it is asked for
  // again.
  const int fd = ::accept4(fd_of(handle_), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return TestSocket(fd);
}

bool TestSocket::wait_readable(int timeout_ms) {
  pollfd p{fd_of(handle_), POLLIN, 0};
  // A hang-up or an error counts as readable too, and the next receive then reports it. A timeout
  // (0) and a failed poll (-1) both give false.
  return ::poll(&p, 1, timeout_ms) > 0;
}

long TestSocket::receive(char* buffer, size_t size) {
  return static_cast<long>(::recv(fd_of(handle_), buffer, size, 0));
}

bool TestSocket::send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only a part: of 10 bytes with 4 taken, the loop goes on with the other 6.
    // MSG_NOSIGNAL turns the SIGPIPE of a closed peer into an error return.
    const ssize_t n = ::send(fd_of(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void TestSocket::shutdown_write() {
  ::shutdown(fd_of(handle_), SHUT_WR);
}

void TestSocket::close() noexcept {
  // Closing twice could hit a descriptor number that has since been given to another file.
  if (handle_ != kNone) ::close(fd_of(handle_));
  handle_ = kNone;
}

}  // namespace pxk::testing
