// The IP helper header needs the Winsock ones before it.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
// clang-format on

#include <string>
#include <vector>

#include "server/http/tcp_table.hpp"

namespace pxk::server::http {

namespace {

std::string dotted(DWORD network_order) {
  const auto* b = reinterpret_cast<const unsigned char*>(&network_order);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

// Only the low 16 bits carry the port, and they are in network order: port 8080 (0x1F90) arrives
// as 0x901F and is swapped back.
uint16_t port_of(DWORD network_order) {
  return ntohs(static_cast<u_short>(network_order & 0xFFFF));
}

}  // namespace

std::optional<std::vector<TcpConnection>> read_tcp_table() {
  // The table grows between the size query and the read when connections open meanwhile; ask again.
  std::vector<unsigned char> buffer;
  DWORD size = 0;
  // The first round has no buffer and only learns the size, which leaves at most three rounds for
  // reading.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD rc = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE,
                                         AF_INET, TCP_TABLE_BASIC_ALL, 0);
    if (rc == NO_ERROR && !buffer.empty()) {
      const auto* table = reinterpret_cast<const MIB_TCPTABLE*>(buffer.data());
      std::vector<TcpConnection> out;
      out.reserve(table->dwNumEntries);
      for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW& row = table->table[i];
        out.push_back({{dotted(row.dwLocalAddr), port_of(row.dwLocalPort)},
                       {dotted(row.dwRemoteAddr), port_of(row.dwRemotePort)},
                       row.dwState == MIB_TCP_STATE_ESTAB});
      }
      return out;
    }
    if (rc != ERROR_INSUFFICIENT_BUFFER && !(rc == NO_ERROR && buffer.empty())) return std::nullopt;
    // The 4096 spare bytes leave room for rows added before the next call. `size` must then name
    // the whole buffer, because the call takes it as the capacity.
    buffer.assign(size + 4096, 0);
    size = static_cast<DWORD>(buffer.size());
  }
  return std::nullopt;
}

}  // namespace pxk::server::http
