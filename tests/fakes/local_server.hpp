#pragma once
// An in-process cpp-httplib server on 127.0.0.1 with an ephemeral port, for tests. Register
// handlers on http() and then call start(); the destructor stops the server and joins its thread.

#include <httplib.h>

#include <string>
#include <string_view>
#include <thread>

namespace pxk::fakes {

class LocalServer {
 public:
  LocalServer();
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  httplib::Server& http() { return server_; }

  // Binds 127.0.0.1 on a free port and serves on a thread; returns once the server accepts.
  void start();
  void stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "") const;

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace pxk::fakes
