#pragma once
// HTTP status codes as messages write them: "404 Not Found"; a code without a standard reason
// phrase is followed by "<unknown status code>".

#include <string>
#include <string_view>

namespace pxk::net {

// A status of 200 to 299.
constexpr bool is_success(long code) { return code >= 200 && code <= 299; }

// The standard reason phrase of `code`, or empty when it has none.
std::string_view reason_phrase(long code);

// "{code} {reason}" — the code in three digits where it has them, e.g. "416 Range Not Satisfiable".
std::string status_text(long code);

}  // namespace pxk::net
