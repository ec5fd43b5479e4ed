/*
 * Holds a request's data with lookups into it, and builds the common kinds of response. Path,
 * query and header lookups return views into strings the Request owns, so they are valid only
 * while it lives. The client checks share one watch, created on first use, so that a departure
 * found by one of them also stops the tokens handed out by the others.
 */
#include "server/http/message.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "common/json/record.hpp"
#include "common/text.hpp"
#include "server/http/client_watch.hpp"

namespace pxk::server::http {

Request::Request(std::string method, std::string target, Headers headers, Endpoint local,
                 Endpoint remote, std::unique_ptr<BodySource> body, ClientWatcher* watcher)
    : method_(std::move(method)),
      target_(std::move(target)),
      headers_(std::move(headers)),
      local_(std::move(local)),
      remote_(std::move(remote)),
      body_(std::move(body)),
      watcher_(watcher) {}

Request::~Request() = default;

std::string_view Request::path() const {
  // Without a "?" find() gives npos, and substr() then takes the whole target.
  return std::string_view(target_).substr(0, target_.find('?'));
}

std::string_view Request::query() const {
  const size_t q = target_.find('?');
  return q == std::string::npos ? std::string_view() : std::string_view(target_).substr(q + 1);
}

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers_) {
    if (!text::ascii_iequals(key, name)) continue;
    std::string_view v = value;
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
  }
  return std::nullopt;
}

const std::string& Request::param(std::string_view name) const {
  for (const auto& [key, value] : params_) {
    if (key == name) return value;
  }
  throw std::out_of_range("the route has no capture {" + std::string(name) + "}");
}

std::shared_ptr<ClientWatch> Request::client_watch() {
  // Without a watcher the request still gets a watch of its own, so callers need no null check;
  // nothing here ever marks that one gone.
  if (!watch_) {
    watch_ = watcher_ ? watcher_->watch(local_, remote_)
                      : std::make_shared<ClientWatch>(local_, remote_);
  }
  return watch_;
}

bool Request::client_gone() {
  const auto watch = client_watch();
  if (watcher_) watcher_->look_now(*watch);
  return watch->gone();
}

std::stop_token Request::client_stop() {
  return client_watch()->token();
}

std::function<bool()> Request::client_check() {
  // The watch is fetched now, on the caller's thread, and captured by value, so the check never
  // touches the Request or races to create watch_. The watcher is a plain pointer and must outlive
  // the returned function.
  return [watcher = watcher_, watch = client_watch()] {
    if (watcher) watcher->look_now(*watch);
    return watch->gone();
  };
}

namespace {

Response with_body(int status, std::string content_type, std::string body) {
  Response r;
  r.status = status;
  r.content_type = std::move(content_type);
  r.body = std::move(body);
  return r;
}

}  // namespace

Response Response::json(int status, const nlohmann::json& value) {
  return with_body(status, "application/json",
                   json::compact(value));
}

// ordered_json holds members in insertion order where json sorts them by key, so it has an
// overload of its own rather than a conversion that would lose the order.
Response Response::json(int status, const nlohmann::ordered_json& value) {
  return with_body(status, "application/json",
                   json::compact(value));
}

Response Response::text(int status, std::string body) {
  return with_body(status, "text/plain; charset=utf-8", std::move(body));
}

Response Response::empty(int status) {
  // content_type stays empty, which marks an answer without a body.
  Response r;
  r.status = status;
  return r;
}

Response Response::event_stream(EventSource source) {
  Response r;
  r.events = std::move(source);
  return r;
}

}  // namespace pxk::server::http
