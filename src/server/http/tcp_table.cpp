/*
 * Searches the rows in order by both endpoints; the first match decides, so a later duplicate is
 * not looked at.
 */
#include "server/http/tcp_table.hpp"

namespace pxk::server::http {

bool connection_gone(const std::vector<TcpConnection>& table, const Endpoint& local,
                     const Endpoint& remote) {
  for (const TcpConnection& c : table) {
    if (c.local == local && c.remote == remote) return !c.established;
  }
  return true;
}

}  // namespace pxk::server::http
