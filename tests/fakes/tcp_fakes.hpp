#pragma once
// Raw-socket fakes on 127.0.0.1 for tests of the HTTP client: a recording forward proxy, and a
// listener whose backlog is full so that new connections hang in the handshake.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/socket.hpp"

namespace pxk::fakes {

// A forward proxy that records the head of every request it gets ("GET http://host/x HTTP/1.1",
// "CONNECT host:443 HTTP/1.1", then the header lines) and answers it itself: 200 with the body
// "from the proxy" for plain requests, 403 for CONNECT. It forwards nothing anywhere.
class RecordingProxy {
 public:
  RecordingProxy();
  ~RecordingProxy();
  RecordingProxy(const RecordingProxy&) = delete;
  RecordingProxy& operator=(const RecordingProxy&) = delete;

  int port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:<port>"
  // The request heads received so far, each as its lines without line ends.
  std::vector<std::vector<std::string>> requests() const;

 private:
  void serve();
  void handle(testing::TestSocket& connection);
  testing::TestSocket listener_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> requests_;
  std::thread thread_;
};

// A listener on 127.0.0.1 that never accepts and whose accept queue is already full: a client's
// connection attempt gets no answer until its connect time limit.
class FullBacklogListener {
 public:
  FullBacklogListener();
  ~FullBacklogListener();
  FullBacklogListener(const FullBacklogListener&) = delete;
  FullBacklogListener& operator=(const FullBacklogListener&) = delete;
  int port() const { return port_; }

 private:
  testing::TestSocket listener_;
  int port_ = 0;
  std::vector<testing::TestSocket> fillers_;
};

}  // namespace pxk::fakes
