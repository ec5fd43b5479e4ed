/*
 * Runs two listeners on ports that the system picks. RecordingProxy serves one connection at a
 * time on its own thread, which shares the request list with callers under mutex_ and ends once
 * the destructor sets stopping_. FullBacklogListener needs no thread: its constructor fills the
 * queue and its members keep the sockets open.
 */
#include "fakes/tcp_fakes.hpp"

#include <chrono>
#include <stdexcept>

namespace pxk::fakes {

using testing::TestSocket;

RecordingProxy::RecordingProxy() : listener_(TestSocket::listen(0, 16)) {
  port_ = listener_.port();
  // Started last, because serve() uses the listener at once.
  thread_ = std::thread([this] { serve(); });
}

RecordingProxy::~RecordingProxy() {
  stopping_ = true;
  thread_.join();
}

std::string RecordingProxy::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::vector<std::string>> RecordingProxy::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RecordingProxy::serve() {
  while (!stopping_) {
    // The short wait bounds how long the destructor's join blocks on an idle proxy.
    if (!listener_.wait_readable(50)) continue;
    std::optional<TestSocket> connection = listener_.accept();
    if (connection) handle(*connection);
  }
}

void RecordingProxy::handle(TestSocket& connection) {
  std::string data;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (data.find("\r\n\r\n") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    if (!connection.wait_readable(50)) {
      if (stopping_) return;
      continue;
    }
    char buf[4096];
    const long n = connection.receive(buf, sizeof buf);
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  auto end = data.find("\r\n\r\n");
  if (end == std::string::npos) return;
  std::vector<std::string> lines;
  size_t i = 0;
  // With "A\r\nB\r\n\r\n", end is 4: the passes take "A" and "B", then i is 6 and the loop stops.
  // The find cannot miss, as a line end stands at `end` itself.
  while (i < end) {
    size_t j = data.find("\r\n", i);
    lines.push_back(data.substr(i, j - i));
    i = j + 2;
  }
  const bool connect = !lines.empty() && lines[0].starts_with("CONNECT ");
  {
    // Recorded before the answer goes out, so a client that has its answer finds its request in
    // requests().
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(lines));
  }
  if (connect)
    connection.send_all("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  else
    connection.send_all(
        "HTTP/1.1 200 OK\r\nContent-Length: 14\r\nConnection: close\r\n\r\nfrom the proxy");
}

FullBacklogListener::FullBacklogListener() : listener_(TestSocket::listen(0, 0)) {
  port_ = listener_.port();
  // Linux queues backlog + 1 connections; two fillers leave no room for a third.
  for (int i = 0; i < 2; ++i) {
    fillers_.push_back(TestSocket::start_connect(static_cast<uint16_t>(port_)));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the handshakes complete
}

FullBacklogListener::~FullBacklogListener() = default;

}  // namespace pxk::fakes
