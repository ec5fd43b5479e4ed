/*
 * Takes down an incoming request as a plain record, carries it through JSON and back, and answers
 * questions about lists of such records. A fake builds the record with of(); to_json and from_json
 * must agree on their keys, because from_json requires each one that to_json writes.
 */
#include "fakes/recorded_request.hpp"

#include <chrono>
#include <set>

#include "common/text.hpp"

namespace pxk::fakes {

namespace {

// cpp-httplib files the peer's and its own address among the headers; they never came over the
// wire.
bool is_pseudo_header(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

}  // namespace

bool RecordedRequest::has_header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (text::ascii_iequals(k, name)) return true;
  }
  return false;
}

// An absent header and one with an empty value both give ""; has_header tells them apart.
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (text::ascii_iequals(k, name)) return v;
  }
  return "";
}

nlohmann::json RecordedRequest::json() const {
  return nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
}

RecordedRequest RecordedRequest::of(const httplib::Request& req, uint64_t seq) {
  RecordedRequest r;
  r.seq = seq;
  r.at_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count();
  r.method = req.method;
  r.target = req.target;
  // Without a "?" find returns npos and the whole target is the path; "/v1/models?x=1" gives
  // "/v1/models".
  r.path = req.target.substr(0, req.target.find('?'));
  for (const auto& [k, v] : req.headers) {
    if (!is_pseudo_header(k)) r.headers.emplace_back(k, v);
  }
  r.body = req.body;
  r.peer_port = req.remote_port;
  return r;
}

nlohmann::json RecordedRequest::to_json() const {
  nlohmann::json hs = nlohmann::json::array();
  // Headers go out as an array of [name, value] pairs, not as an object, so that repeated names
  // and their order survive.
  for (const auto& [k, v] : headers) hs.push_back({k, v});
  return {{"seq", seq},   {"at_ns", at_ns}, {"method", method}, {"target", target},
          {"path", path}, {"headers", hs},  {"body", body},     {"peer_port", peer_port},
          {"decoded", decoded}};
}

RecordedRequest RecordedRequest::from_json(const nlohmann::json& j) {
  RecordedRequest r;
  // at() throws on a missing key and get() on a value of the wrong type, so a malformed record
  // fails here and is not filled with defaults.
  r.seq = j.at("seq").get<uint64_t>();
  r.at_ns = j.at("at_ns").get<int64_t>();
  r.method = j.at("method").get<std::string>();
  r.target = j.at("target").get<std::string>();
  r.path = j.at("path").get<std::string>();
  for (const auto& h : j.at("headers")) {
    r.headers.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
  }
  r.body = j.at("body").get<std::string>();
  r.peer_port = j.at("peer_port").get<int>();
  // Taken over as it is, whatever its JSON type.
  r.decoded = j.at("decoded");
  return r;
}

std::vector<std::string> request_lines(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) {
    std::string line = r.method;
    line += ' ';
    line += r.target;
    out.push_back(std::move(line));
  }
  return out;
}

size_t connection_count(const std::vector<RecordedRequest>& requests) {
  std::set<int> ports;
  // Records with client ports 5001, 5001 and 5002 count as two connections; an empty list gives 0.
  for (const auto& r : requests) ports.insert(r.peer_port);
  return ports.size();
}

}  // namespace pxk::fakes
