#pragma once
// Request bodies: collected whole in memory under a 2 MiB cap, and read as JSON records by the
// strict reader. A body that cannot be read is refused before the route's own code runs, with a
// plain-text answer whose status says what was wrong:
//   415 "Expected request with `Content-Type: application/json`"
//   413 "Failed to buffer the request body: length limit exceeded"
//   400 "Failed to buffer the request body: <why the connection failed>"
//   400 "Failed to parse the request body as JSON: <reading error>"            (malformed JSON)
//   422 "Failed to deserialize the JSON body into the target type: <reading error>"  (wrong shape)
// The reading error names the failing field's path when there is one: "agent_llm: missing field
// `base_url` at line 1 column 15".

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/record.hpp"
#include "server/http/message.hpp"

namespace pxk::server::http {

inline constexpr size_t kBodyLimit = 2 * 1024 * 1024;

class BodyRejection : public HttpError {
 public:
  enum class Kind { no_json_content_type, too_long, not_received, syntax, content };
  BodyRejection(Kind kind, std::string text);

  Kind kind() const { return kind_; }
  int status() const;
  // The whole answer body.
  const std::string& text() const { return text_; }
  Response response() const override;
  const char* what() const noexcept override { return text_.c_str(); }

  // The refusal of a reading error, by its category (syntax 400, content 422).
  static BodyRejection of(const json::ReadError& e);

 private:
  Kind kind_;
  std::string text_;
};

// True for a Content-Type of printable ASCII and tabs whose media type is application/json or
// application/<anything>+json, compared without ASCII case, any parameters allowed.
bool is_json_content_type(std::optional<std::string_view> value);

// The whole body, at most `limit` bytes. Throws BodyRejection too_long (the rest of an over-long
// body is still taken off the connection, up to a bound) or not_received.
std::string read_body(Request& request, size_t limit = kBodyLimit);

// A JSON body as a T: the content type, the body under the cap, the record from the first byte
// and nothing but JSON white space after it. Throws BodyRejection.
template <class T>
T read_json_body(Request& request) {
  if (!is_json_content_type(request.header("content-type"))) {
    throw BodyRejection(BodyRejection::Kind::no_json_content_type,
                        "Expected request with `Content-Type: application/json`");
  }
  const std::string body = read_body(request);
  try {
    return json::read<T>(body);
  } catch (const json::ReadError& e) {
    throw BodyRejection::of(e);
  }
}

}  // namespace pxk::server::http
