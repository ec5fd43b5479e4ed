#pragma once
// The HTTP server of the local API over cpp-httplib, which stays behind this file pair: it listens
// on 127.0.0.1 only, serves each connection on a thread of its own (a step run may hold its request
// for hours, an event stream a job's life), hands every request to the Router before any byte of
// its body is read, and stops gracefully.

#include <chrono>
#include <cstdint>
#include <memory>

#include "server/http/router.hpp"

namespace pxk::server::http {

struct ServerOptions {
  // An event stream sends its keep-alive comment after this long without an item.
  std::chrono::milliseconds event_idle{15'000};
  // How often the connections of watched clients are looked up (Request::client_gone).
  std::chrono::milliseconds client_poll{500};
  // How long an idle keep-alive connection stays open. A stop closes idle ones at once.
  std::chrono::seconds keep_alive{2};
  // The longest pause of a client inside its request (head or body); a body cut short by it is
  // answered 400. A stop cuts a head still arriving at once.
  std::chrono::seconds read_timeout{5};
};

class Server {
 public:
  explicit Server(Router router, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens on 127.0.0.1:`port` (0: any free port) with os::set_listener_options and
  // never SO_REUSEPORT, so a port in use stays refused. Returns the port. A failure throws
  // pxk::Error whose message is the operating system's error text, unchanged.
  uint16_t bind(uint16_t port);

  // Serves until stop(): then no new connection is accepted, each open connection finishes the
  // request it is serving (an open event stream runs until its source ends or its client leaves),
  // idle connections and requests whose head has not fully arrived are closed at once without an
  // answer, and listen() returns once every connection has ended.
  void listen();

  // Asks listen() to stop. Any thread, any time (also before listen() has started), any number of
  // times.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pxk::server::http
