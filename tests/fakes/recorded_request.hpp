#pragma once
// The one record of a request that every fake keeps, in-process or standalone: what arrived
// (method, target with its query, headers, body) and when, in arrival order. A standalone fake
// hands these records over its control API as JSON; to_json/from_json are that form.

#include <httplib.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace pxk::fakes {

struct RecordedRequest {
  uint64_t seq = 0;    // 1, 2, … in the order the fake received its requests
  int64_t at_ns = 0;   // arrival on the monotonic clock, comparable between the fakes of a test
  std::string method;  // "GET", "POST" …
  std::string target;  // the request target as sent: path and query ("/v1/models?x=1")
  std::string path;    // the target up to its "?"
  std::vector<std::pair<std::string, std::string>> headers;  // as received (names as spelt)
  std::string body;
  // The client's port: the requests that came over one connection share it.
  int peer_port = 0;
  // What the fake made of the request (its endpoint, the data part of an A2A message …); an
  // object, empty when the fake adds nothing.
  nlohmann::json decoded = nlohmann::json::object();

  bool has_header(const std::string& name) const;
  // The first value of a header (names compared without regard to case), "" when absent.
  std::string header(const std::string& name) const;
  // The body read as JSON; a discarded value when it is not JSON.
  nlohmann::json json() const;

  // The record of `req`, received now as the `seq`-th request.
  static RecordedRequest of(const httplib::Request& req, uint64_t seq);

  nlohmann::json to_json() const;
  static RecordedRequest from_json(const nlohmann::json& j);
};

// "METHOD target" of each record, in order: a compact view for assertions.
std::vector<std::string> request_lines(const std::vector<RecordedRequest>& requests);

// The number of connections the requests came over (their distinct client ports).
size_t connection_count(const std::vector<RecordedRequest>& requests);

}  // namespace pxk::fakes
