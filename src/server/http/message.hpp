#pragma once
// The request and the response as routes see them. Routes are plain functions from a Request to a
// Response; the HTTP library underneath stays behind server.cpp, so nothing here names it.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/http/sse.hpp"
#include "server/http/tcp_table.hpp"

namespace pxk::server::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A body that is refused or left unread is still taken off the connection (and dropped) up to this
// many bytes, so that the client sees the answer rather than a reset, and the connection can carry
// the next request. A longer body ends the connection after the answer.
inline constexpr uint64_t kDrainLimit = 16 * 1024 * 1024;

// Where a request's body comes from. The bytes are read as they arrive, once: read() hands them to
// `chunk` in order and returns true at the end of the body, false when `chunk` asked to stop or the
// connection failed (then `failure` says why). A second read() delivers nothing and returns false.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual bool read(const std::function<bool(std::string_view)>& chunk) = 0;
  // The Content-Length the client declared, if it declared one.
  virtual std::optional<uint64_t> declared_length() const = 0;
  virtual std::string failure() const = 0;
};

class ClientWatch;
class ClientWatcher;

class Request {
 public:
  // `headers` as the connection delivered them; `watcher` may be null (no connection to watch).
  Request(std::string method, std::string target, Headers headers, Endpoint local, Endpoint remote,
          std::unique_ptr<BodySource> body, ClientWatcher* watcher);
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  const std::string& method() const { return method_; }
  // The request target exactly as sent: the path, percent-encoded, and any query.
  const std::string& target() const { return target_; }
  // The target up to the first "?", still percent-encoded.
  std::string_view path() const;
  // The target after the first "?" (empty without one).
  std::string_view query() const;

  const Headers& headers() const { return headers_; }
  // The value of the first header of that name (ASCII letters compared without case), with spaces
  // and tabs at both ends removed; none without such a header.
  std::optional<std::string_view> header(std::string_view name) const;

  // The route's capture called `name` ("{id}"), percent-decoded. Throws std::out_of_range when the
  // matched route has no such capture.
  const std::string& param(std::string_view name) const;
  void set_params(std::vector<std::pair<std::string, std::string>> params) {
    params_ = std::move(params);
  }

  BodySource& body() { return *body_; }

  const Endpoint& local() const { return local_; }
  const Endpoint& remote() const { return remote_; }

  // True once the client has closed or half-closed its connection: looked up at once, and from the
  // first call on by the server's watcher at its poll interval. Always false without a watcher.
  bool client_gone();
  // The same as a stop token, for waits that should end when the client leaves.
  std::stop_token client_stop();
  // The watch behind client_stop(), shared with whatever outlives the handler (an event stream).
  std::shared_ptr<ClientWatch> client_watch();
  // client_gone() for another thread while this request is served (another request that finds
  // this one holding what it needs): looks the client up at once and, when it has gone, stops
  // client_stop() there and then. Always false without a watcher.
  std::function<bool()> client_check();

 private:
  std::string method_;
  std::string target_;
  Headers headers_;
  Endpoint local_, remote_;
  std::unique_ptr<BodySource> body_;
  ClientWatcher* watcher_;
  std::shared_ptr<ClientWatch> watch_;
  std::vector<std::pair<std::string, std::string>> params_;
};

struct Response {
  int status = 200;
  // Empty for an answer without a body.
  std::string content_type;
  std::string body;
  Headers headers;
  // When set, the answer is a server-sent event stream fed by this source (status 200,
  // "text/event-stream", never compressed); `body` is then unused.
  EventSource events;

  // Compact JSON, "application/json". Invalid UTF-8 in texts is replaced, never thrown.
  static Response json(int status, const nlohmann::json& value);
  static Response json(int status, const nlohmann::ordered_json& value);
  // A plain-text body, "text/plain; charset=utf-8".
  static Response text(int status, std::string body);
  // A status alone.
  static Response empty(int status);
  static Response event_stream(EventSource source);
};

// An exception that is an answer: a layer or handler throws it, and the router sends response().
class HttpError : public std::exception {
 public:
  virtual Response response() const = 0;
};

}  // namespace pxk::server::http
