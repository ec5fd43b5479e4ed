#pragma once
// The one outgoing HTTP client of pxk (a thin libcurl wrapper). Every remote call and every call to
// a local model server goes through `HttpClient`; the options say which kind of client it is.
//
// Trust: TLS peers are verified against the system's certificate store. The options' CA bundle
// (PXK_CA_BUNDLE of the configuration), when given, names a PEM file that is trusted in place of
// the system bundle (tests point it at their own test CA).
//
// Proxies (ProxyMode::System): the configuration's http_proxy / HTTP_PROXY (http addresses),
// https_proxy / HTTPS_PROXY (https addresses), all_proxy / ALL_PROXY, and no_proxy / NO_PROXY, the
// lower-case form winning; without any of them, the platform's own proxy setting (the Internet
// Settings of the current user on Windows). Calls to 127.0.0.1, localhost and ::1 never use a
// proxy. ProxyMode::None ignores all of that.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "core/net_settings.hpp"

namespace pxk::net {

// The product's user agent, sent by clients built with `user_agent = true`.
inline constexpr std::string_view kUserAgent = "PexaraLocalHelper/" PXK_VERSION;

// Redirects followed in a row at most; one more fails the request.
inline constexpr long kMaxRedirects = 10;

enum class ProxyMode {
  System,  // the environment's and the platform's proxy settings
  None,    // no proxy at all, whatever the environment says
};

struct LowSpeedLimit {
  long bytes_per_second = 1;
  std::chrono::seconds time{60};  // abort when slower than bytes_per_second for this long
};

struct ClientOptions {
  bool user_agent = true;  // send kUserAgent; false sends no User-Agent header at all
  std::optional<std::chrono::milliseconds> connect_timeout;  // none: libcurl's default
  std::optional<std::chrono::milliseconds> total_timeout;    // whole request incl. body; none: no limit
  ProxyMode proxy = ProxyMode::System;
  bool follow_redirects = true;  // at most kMaxRedirects in a row
  std::optional<LowSpeedLimit> low_speed;
  // Keep the connections a request leaves open for the requests that follow. Without it each
  // request closes its connection itself when it ends.
  bool keep_connections = true;
  Settings settings;  // the CA bundle and the proxy variables (the configuration's `net`)
};

struct Header {
  std::string name;
  std::string value;
};

// The head of the final response (after redirects).
struct ResponseHead {
  long status = 0;
  std::vector<Header> headers;  // in the order received; names as the server wrote them
  std::string url;              // the address that answered (after redirects)

  // The value of the first header of that name (ASCII case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
  // Content-Length when present and a valid number.
  std::optional<std::uint64_t> content_length() const;
};

struct Response : ResponseHead {
  std::string body;  // empty when the body was streamed to Request::on_body
};

struct Request {
  std::string method = "GET";  // "HEAD" sends no body and reads none
  std::string url;
  std::vector<Header> headers;  // extra request headers; values must not hold CR or LF
  std::optional<std::string> body;
  std::optional<std::uint64_t> range_from;  // sends "Range: bytes=N-"
  std::stop_token stop;                     // a stop request ends the call within a moment

  // Called once with the final response head, before any body byte. May throw to end the request;
  // the exception then leaves `send` unchanged.
  std::function<void(const ResponseHead&)> on_head;
  // When set, the body is handed over piece by piece in arrival order instead of being collected.
  // May throw to end the request; the exception then leaves `send` unchanged.
  std::function<void(std::string_view)> on_body;
};

// A request that failed below HTTP: no connection, name resolution, TLS, time limits, a broken
// transfer, too many redirects, cancellation. A response with any status is not an HttpError. Its
// kind (http_connect, http_timeout, http_tls, http_redirects, http_transport, or cancelled for a
// stop request) stays with the error under any context.
class HttpError : public Error {
 public:
  HttpError(ErrorKind kind, bool head_received, std::string message, std::string detail);

  // True when the final response head had arrived before the failure (the body was cut short).
  bool head_received() const { return head_received_; }

 private:
  bool head_received_;
};

// A client keeps the connections its requests leave open (and its name and TLS session caches)
// for the requests that follow, so polling and retries do not connect and negotiate TLS anew
// (unless ClientOptions::keep_connections is off).
// Nothing else of a request carries over: each one starts from libcurl's defaults plus the
// client's options (no header, Range, method, body or callback of an earlier request remains).
//
// Safe to use from several threads at once: a request takes a set of libcurl handles of its own
// (the most recently used idle one, or a new one when every set is busy) and gives it back when
// it ends, so concurrent requests each have their own connection and later ones reuse them.
class HttpClient {
 public:
  // Fails with the library's error when it cannot be initialised.
  explicit HttpClient(ClientOptions options = {});
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  const ClientOptions& options() const { return options_; }

  // Sends one request and returns the final response, whatever its status. Throws HttpError for
  // transport failures, pxk::Error for an unusable request, and whatever on_head/on_body throw.
  Response send(const Request& request) const;

  Response get(std::string url, std::vector<Header> headers = {}) const;
  Response head(std::string url, std::vector<Header> headers = {}) const;
  Response post(std::string url, std::string body, std::string content_type,
                std::vector<Header> headers = {}) const;

 private:
  struct Handles;
  class Pool;
  ClientOptions options_;
  std::unique_ptr<Pool> pool_;  // the idle handle sets (a client is used through const calls)
};

}  // namespace pxk::net
