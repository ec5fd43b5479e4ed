#pragma once
// The kernel's table of TCP connections, asked whether a client is still connected: cpp-httplib
// gives handlers no socket, so a connection is found by its four addresses. The table is read
// through the operating system (tcp_table_posix.cpp, tcp_table_win32.cpp); the decision is here.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pxk::server::http {

// One end of a TCP connection: an IPv4 address in dotted form and a port.
struct Endpoint {
  std::string address;
  uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
};

struct TcpConnection {
  Endpoint local;
  Endpoint remote;
  bool established = false;  // false for every other state (close-wait, closing, time-wait …)
};

// Every IPv4 TCP connection of this machine as the kernel lists it now, or none when the table
// cannot be read.
std::optional<std::vector<TcpConnection>> read_tcp_table();

// True when the connection from `local` to `remote` is missing from `table` or no longer
// established: the client closed it, or half-closed it (our side then waits in close-wait).
bool connection_gone(const std::vector<TcpConnection>& table, const Endpoint& local,
                     const Endpoint& remote);

}  // namespace pxk::server::http
