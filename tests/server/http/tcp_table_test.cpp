#include "server/http/tcp_table.hpp"

#include <gtest/gtest.h>

namespace pxk::server::http {
namespace {

TEST(ConnectionGone, OnlyAnEstablishedRowOfTheSamePairIsThere) {
  const Endpoint server{"127.0.0.1", 13400}, client{"127.0.0.1", 50000};
  const std::vector<TcpConnection> table = {
      {{"127.0.0.1", 13400}, {"0.0.0.0", 0}, false},       // the listener
      {{"127.0.0.1", 50000}, {"127.0.0.1", 13400}, true},  // the client's own end
      {{"127.0.0.1", 13400}, {"127.0.0.1", 50001}, true},  // another client
  };
  EXPECT_TRUE(connection_gone(table, server, client));
  std::vector<TcpConnection> open = table;
  open.push_back({server, client, true});
  EXPECT_FALSE(connection_gone(open, server, client));
  std::vector<TcpConnection> closing = table;
  closing.push_back({server, client, false});
  EXPECT_TRUE(connection_gone(closing, server, client));
}

}  // namespace
}  // namespace pxk::server::http
