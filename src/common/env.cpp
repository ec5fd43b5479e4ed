/*
 * Adds to get() the rule that an empty value counts as unset.
 */
#include "common/env.hpp"

namespace pxk::env {

std::optional<std::string> get_nonempty(const char* name) {
  auto v = get(name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

}  // namespace pxk::env
