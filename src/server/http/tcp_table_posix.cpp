#include "common/os/fsutil.hpp"
#include "common/process/process_text.hpp"
#include "server/http/tcp_table.hpp"

namespace pxk::server::http {

std::optional<std::vector<TcpConnection>> read_tcp_table() {
  // The service listens on IPv4 only, so its connections are all in the IPv4 table.
  const std::optional<std::string> text = os::try_read_file("/proc/net/tcp");
  if (!text) return std::nullopt;
  std::vector<TcpConnection> table;
  for (const process::TcpTableRow& row : process::parse_tcp_table(*text)) {
    const std::optional<std::string> local = process::ipv4_from_table(row.local_address);
    const std::optional<std::string> remote = process::ipv4_from_table(row.remote_address);
    if (!local || !remote) continue;
    table.push_back({{*local, row.local_port}, {*remote, row.remote_port}, row.state == "01"});
  }
  return table;
}

}  // namespace pxk::server::http
