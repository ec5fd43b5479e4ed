/*
 * Decides whether a Content-Type header announces JSON and collects a request's body under a byte
 * limit, turning failures into exceptions that carry their own answer. read_body pulls chunks from
 * the request's BodySource and counts bytes apart from storing them, so an over-long body can
 * still be drained. A BodyRejection keeps a kind and a text; the status is worked out from the
 * kind only when the answer is built.
 */
#include "server/http/body.hpp"

#include "common/text.hpp"

namespace pxk::server::http {

namespace {

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds upper case onto lower case ('A' 0x41 becomes 'a' 0x61), so one range
  // test covers both.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

BodyRejection::BodyRejection(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

int BodyRejection::status() const {
  switch (kind_) {
    case Kind::no_json_content_type:
      return 415;
    case Kind::too_long:
      return 413;
    case Kind::content:
      return 422;
    case Kind::not_received:
    case Kind::syntax:
      break;
  }
  return 400;
}

Response BodyRejection::response() const {
  return Response::text(status(), text_);
}

BodyRejection BodyRejection::of(const json::ReadError& e) {
  if (e.category() == json::Category::Syntax) {
    return {Kind::syntax, "Failed to parse the request body as JSON: " + e.text_with_path()};
  }
  return {Kind::content,
          "Failed to deserialize the JSON body into the target type: " + e.text_with_path()};
}

bool is_json_content_type(std::optional<std::string_view> value) {
  if (!value) return false;
  for (unsigned char c : *value) {
    if ((c < 0x20 && c != '\t') || c > 0x7E) return false;
  }
  const std::string_view media = trim_ows(value->substr(0, value->find(';')));
  const size_t slash = media.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view type = media.substr(0, slash);
  const std::string_view subtype = media.substr(slash + 1);
  // "/" is no token character, so a second slash, as in "application/json/x", fails here in the
  // subtype.
  if (!is_token(type) || !is_token(subtype) || !text::ascii_iequals(type, "application")) {
    return false;
  }
  const std::string sub = text::ascii_lower(subtype);
  // "+json" alone is a valid token of 5 characters; the size test refuses it, while "ld+json"
  // passes.
  return sub == "json" || (sub.size() > 5 && sub.ends_with("+json"));
}

std::string read_body(Request& request, size_t limit) {
  BodySource& source = request.body();
  const std::optional<uint64_t> declared = source.declared_length();
  // Such a body is refused before any of it is read. A declared length between `limit` and
  // kDrainLimit goes on, to be read and dropped below.
  if (declared && *declared > kDrainLimit) {
    throw BodyRejection(BodyRejection::Kind::too_long,
                        "Failed to buffer the request body: length limit exceeded");
  }
  std::string body;
  size_t seen = 0;
  const bool complete = source.read([&](std::string_view chunk) {
    seen += chunk.size();
    if (seen <= limit) body.append(chunk);
    return seen <= kDrainLimit;
  });
  // This test must come before the one on `complete`: when the callback stops the read past
  // kDrainLimit, read() returns false too, and the client would be told of a failed connection
  // instead of a 413.
  if (seen > limit) {
    throw BodyRejection(BodyRejection::Kind::too_long,
                        "Failed to buffer the request body: length limit exceeded");
  }
  if (!complete) {
    throw BodyRejection(BodyRejection::Kind::not_received,
                        "Failed to buffer the request body: " + source.failure());
  }
  return body;
}

}  // namespace pxk::server::http
