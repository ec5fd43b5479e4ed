#pragma once
// The common part of every in-process fake: a cpp-httplib server on 127.0.0.1 with an ephemeral
// port, served from its own thread from construction until destruction. With a TestCa it speaks
// HTTPS with that CA's server certificate.

#include <httplib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace pxk::fakes {

class TestCa;

class FakeServer {
 public:
  // Plain HTTP, or HTTPS when `ca` is given (the CA must outlive the server).
  explicit FakeServer(const TestCa* ca = nullptr);
  virtual ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const { return port_; }
  bool https() const { return https_; }
  // "http://127.0.0.1:<port>" (or https), without a trailing slash.
  std::string origin() const;
  // origin() + path; `path` starts with "/".
  std::string url(const std::string& path) const { return origin() + path; }

 protected:
  httplib::Server& server() { return *server_; }
  // Binds and starts serving; derived classes call it at the end of their constructor, after
  // registering their routes.
  void start();
  // Stops serving and joins the thread (safe to call twice). Derived destructors call it first,
  // so no handler runs while their members are being destroyed.
  void stop();
  // True once stop() began: long handlers (stalls, delays) poll it to end promptly.
  bool stopping() const { return stopping_.load(); }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  bool https_ = false;
  int port_ = 0;
};

}  // namespace pxk::fakes
