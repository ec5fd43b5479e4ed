/*
 * Checks how a lost client is recognised from the system's table of TCP connections.
 * connection_gone is given fixed tables, while ClientWatcher gets a table reader whose answers the
 * test switches between looks. The poll interval is an hour, so what changes after the first poll
 * comes from look_now.
 */
#include "server/http/tcp_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "server/http/client_watch.hpp"
#include "support/files.hpp"

namespace pxk::server::http {
namespace {

TEST(ConnectionGone, OnlyAnEstablishedRowOfTheSamePairIsThere) {
  const Endpoint server{"127.0.0.1", 13400}, client{"127.0.0.1", 50000};
  const std::vector<TcpConnection> table = {
      {{"127.0.0.1", 13400}, {"0.0.0.0", 0}, false},       // the listener
      {{"127.0.0.1", 50000}, {"127.0.0.1", 13400}, true},  // the client's own end
      {{"127.0.0.1", 13400}, {"127.0.0.1", 50001}, true},  // another client
  };
  // No row matches in both address and port on both sides: the listener has no remote end, the
  // second row has the pair reversed, and the third differs by client port, 50001 against 50000.
  EXPECT_TRUE(connection_gone(table, server, client));
  std::vector<TcpConnection> open = table;
  open.push_back({server, client, true});
  EXPECT_FALSE(connection_gone(open, server, client));
  std::vector<TcpConnection> closing = table;
  // The pair matches here, but a row that is not established counts as no connection.
  closing.push_back({server, client, false});
  EXPECT_TRUE(connection_gone(closing, server, client));
}

}  // namespace
}  // namespace pxk::server::http

namespace pxk::server::http {
namespace {

TEST(ClientWatcher, ALookNowSeesAClientGoneBeforeThePoll) {
  const Endpoint local{"127.0.0.1", 13400}, remote{"127.0.0.1", 50000};
  // Atomic because the watcher's poll can call the table reader while the test thread reads or
  // changes these values.
  std::atomic<int> reads{0};
  std::atomic<bool> established{true};
  std::atomic<bool> readable{true};
  ClientWatcher watcher(std::chrono::hours(1), [&]() -> std::optional<std::vector<TcpConnection>> {
    ++reads;
    if (!readable) return std::nullopt;
    return std::vector<TcpConnection>{{local, remote, established.load()}};
  });
  const auto watch = watcher.watch(local, remote);
  // The watcher's first poll has seen the connection; its next one is an hour away.
  ASSERT_TRUE(pxk::testing::eventually([&] { return reads >= 1; }));
  watcher.look_now(*watch);
  EXPECT_FALSE(watch->gone());

  established = false;
  // Both flags change together: the connection is already lost, but nullopt means the table is
  // unknown, which must not be taken for a table without the row.
  readable = false;
  watcher.look_now(*watch);
  EXPECT_FALSE(watch->gone()) << "a table that cannot be read cancels nobody";
  readable = true;
  watcher.look_now(*watch);
  EXPECT_TRUE(watch->gone());
  EXPECT_TRUE(watch->token().stop_requested());
}

}  // namespace
}  // namespace pxk::server::http
