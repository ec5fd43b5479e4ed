#pragma once
// A route table served on an ephemeral port of 127.0.0.1 by a thread of the test until the end of
// its scope, for tests that need a real connection (a client that leaves, a stream).

#include <atomic>
#include <cstdint>
#include <thread>

#include "server/http/router.hpp"
#include "server/http/server.hpp"

namespace pxk::server::http::testing {

class RunningServer {
 public:
  explicit RunningServer(Router router, ServerOptions options = {})
      : server_(std::move(router), options), port_(server_.bind(0)), thread_([this] {
          server_.listen();
          returned_ = true;
        }) {}
  explicit RunningServer(Routes routes, ServerOptions options = {})
      : RunningServer(Router(std::move(routes)), options) {}
  ~RunningServer() {
    server_.stop();
    thread_.join();
  }
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  uint16_t port() const { return port_; }
  Server& server() { return server_; }
  // True once listen() has returned.
  bool returned() const { return returned_; }

 private:
  Server server_;
  uint16_t port_;
  std::atomic<bool> returned_{false};
  std::thread thread_;
};

}  // namespace pxk::server::http::testing
