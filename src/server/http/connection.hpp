#pragma once
// One accepted connection of the HTTP server, served by this project's own loop in place of
// cpp-httplib's, so that a stop can tell the connections apart: cpp-httplib lets an idle
// keep-alive connection and a request head still arriving hold the stop for their whole time-outs.
// cpp-httplib still reads, routes and answers each request; this loop owns the socket, the waits
// between and inside requests, and the end of the connection.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>

#include "server/http/socket.hpp"

namespace pxk::server::http {

struct ConnectionLimits {
  std::chrono::milliseconds keep_alive;  // how long an idle connection waits for its next request
  std::chrono::milliseconds read;        // the longest pause of the client inside a request
  std::chrono::milliseconds write;       // the longest wait for room to send
  std::size_t max_requests;              // requests on one connection
};

// One request on the connection as cpp-httplib reads, routes and answers it, from `stream`:
// `last` when the answer is to close the connection, `closed` set when the client asked for that.
// False when the connection cannot go on.
using ServeRequest = std::function<bool(httplib::Stream& stream, bool last, bool& closed)>;

// Serves the requests of `socket` one after another until it ends, then closes it. Bytes the
// client sent ahead (a next request) are kept for that request. Once `stopping` is set:
//   - an idle connection is closed at once, and so is a request that has not fully arrived and
//     would have to wait for more bytes: neither gets an answer;
//   - a request whose bytes are all there when it is looked for is served and is the last one;
//   - a request that has reached its route (serving_request() called) reads, runs and answers to
//     its end under the usual time-outs, an event stream included.
void serve_connection(socket::Handle socket, const std::atomic<bool>& stopping,
                      const ConnectionLimits& limits, const ServeRequest& serve);

// Called on a connection's thread when its request reaches the route: from then on a stop lets the
// request finish. Does nothing on any other thread.
void serving_request();

}  // namespace pxk::server::http
