#pragma once
// Forms that tests match generated texts against.

#include <regex>

namespace pxk::testing {

// A random UUID of version 4 in lowercase text (arena::new_id).
inline const std::regex kUuidV4(
    "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

}  // namespace pxk::testing
