/*
 * Reads whole JSON documents as free-form values, either throwing on bad text or returning none,
 * and vets number tokens for typed reads.
 */
#include "common/json/record.hpp"

namespace pxk::json {

Number read_number_token(Reader& r, const std::string& expected) {
  const auto c = r.peek_after_whitespace();
  if (!c) r.fail_peek(Category::Syntax, "EOF while parsing a value");
  // Checked before number(), so `true` fails as a wrong type naming `expected`.
  if (*c != '-' && !(*c >= '0' && *c <= '9')) r.fail_invalid_type(expected);
  return r.number();
}

nlohmann::json read_value(std::string_view text) {
  Reader r(text);
  nlohmann::json v = r.free_value();
  r.expect_end();
  return v;
}

std::optional<nlohmann::json> try_read_value(std::string_view text) {
  try {
    return read_value(text);
  } catch (const ReadError&) {
    // Only ReadError becomes none; std::bad_alloc, for one, still propagates.
    return std::nullopt;
  }
}

}  // namespace pxk::json
