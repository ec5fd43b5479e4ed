/*
 * Looks a variable up with getenv and returns a copy, provided that its bytes are valid UTF-8.
 */
#include <cstdlib>

#include "common/env.hpp"
#include "common/text.hpp"

namespace pxk::env {

std::optional<std::string> get(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string value(v);
  if (!text::is_valid_utf8(value)) return std::nullopt;
  return value;
}

}  // namespace pxk::env
