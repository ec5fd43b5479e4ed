#pragma once
// A raw HTTP/1.1 connection to 127.0.0.1 for tests that must send exact bytes (a tab or a byte
// 0x80 in a header, two requests on one socket, a body the server never reads) and read answers
// one at a time. Every wait is bounded so that a broken server fails the test instead of hanging.

#include <cctype>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/socket.hpp"

namespace pxk::testing {

struct RawResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (compared without case), or none.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k.size() != name.size()) continue;
      bool same = true;
      for (size_t i = 0; i < k.size() && same; ++i) {
        same = std::tolower(static_cast<unsigned char>(k[i])) ==
               std::tolower(static_cast<unsigned char>(name[i]));
      }
      if (same) return v;
    }
    return std::nullopt;
  }
};

class RawConnection {
 public:
  // `receive_buffer` (bytes, 0 for the system's own) caps what the server can send ahead of our
  // reads: with a small one, a large answer keeps the server writing until the test reads it.
  explicit RawConnection(uint16_t port, int receive_buffer = 0)
      : socket_(TestSocket::connect(port, receive_buffer)) {}

  // Sends all of `bytes`; false when the peer stopped taking them.
  bool send(std::string_view bytes) { return socket_.send_all(bytes); }

  // Reads one whole answer: its head, then a body of Content-Length bytes or a chunked body up to
  // its last chunk (chunk framing removed). Throws when the connection ends or stays silent first.
  RawResponse read_response() {
    const std::string head = read_until("\r\n\r\n");
    RawResponse r;
    size_t at = head.find("\r\n");
    const std::string status_line = head.substr(0, at);
    r.status = std::stoi(status_line.substr(status_line.find(' ') + 1, 3));
    while (at + 2 < head.size()) {
      const size_t end = head.find("\r\n", at + 2);
      const std::string line = head.substr(at + 2, end - at - 2);
      at = end;
      if (line.empty()) break;
      const size_t colon = line.find(':');
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      r.headers.emplace_back(line.substr(0, colon), value);
    }
    if (const auto length = r.header("Content-Length")) {
      r.body = read_exactly(std::stoul(*length));
    } else if (r.header("Transfer-Encoding")) {
      for (;;) {
        const std::string size_line = read_until("\r\n");
        const size_t size = std::stoul(size_line, nullptr, 16);
        r.body += read_exactly(size);
        read_exactly(2);
        if (size == 0) break;
      }
    }
    return r;
  }

  // Reads until `marker` has arrived and returns everything up to and including it; what came
  // after stays buffered for the next read.
  std::string read_until(std::string_view marker) {
    // Each search starts where the last could not have matched, so a long answer read in small
    // pieces is searched once.
    for (size_t from = 0;;) {
      if (const size_t pos = buffer_.find(marker, from); pos != std::string::npos) {
        std::string out = buffer_.substr(0, pos + marker.size());
        buffer_.erase(0, pos + marker.size());
        return out;
      }
      from = buffer_.size() < marker.size() ? 0 : buffer_.size() - marker.size() + 1;
      if (!fill())
        throw std::runtime_error("connection ended before \"" + std::string(marker) + "\"");
    }
  }

  // True when the peer closes the connection (or resets it) before sending anything more.
  bool peer_closes() {
    if (!buffer_.empty()) return false;
    return !fill();
  }

  void shutdown_write() { socket_.shutdown_write(); }
  void close() { socket_.close(); }

 private:
  std::string read_exactly(size_t n) {
    while (buffer_.size() < n) {
      if (!fill()) throw std::runtime_error("connection ended inside a body");
    }
    std::string out = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return out;
  }

  // One read of whatever is there, waiting up to 10 s; false at the end of the connection.
  bool fill() {
    if (!socket_.wait_readable(10'000)) throw std::runtime_error("no answer within 10 s");
    char buf[65536];
    const long n = socket_.receive(buf, sizeof buf);
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<size_t>(n));
    return true;
  }

  TestSocket socket_;
  std::string buffer_;
};

}  // namespace pxk::testing
