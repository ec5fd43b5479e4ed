#pragma once
// The few calls on an accepted TCP connection that the server's own connection loop needs, over
// the operating system's sockets (socket_posix.cpp, socket_win32.cpp). Nothing here blocks longer
// than the limit it is given.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace pxk::server::http::socket {

// A connected socket as the system names it (a descriptor on POSIX, a SOCKET on Windows).
using Handle = std::uintptr_t;

enum class Wait {
  ready,    // readable: bytes, or the peer's end; writable: room to send
  timeout,  // the limit passed first
  failed,   // the connection is broken (reset, error)
};

Wait wait_readable(Handle socket, std::chrono::milliseconds limit);
Wait wait_writable(Handle socket, std::chrono::milliseconds limit);

// recv() / send() of at most `size` bytes, without a signal for a peer that has gone: the count
// moved, 0 at the peer's end (receive only), a negative number on failure.
std::ptrdiff_t receive(Handle socket, char* into, std::size_t size);
std::ptrdiff_t send(Handle socket, const char* bytes, std::size_t size);

// The numeric address and the port of the peer's end / of this end; empty and 0 when unknown.
void peer_end(Handle socket, std::string& address, int& port);
void local_end(Handle socket, std::string& address, int& port);

// Shuts both directions down and closes the socket.
void close(Handle socket);

}  // namespace pxk::server::http::socket
