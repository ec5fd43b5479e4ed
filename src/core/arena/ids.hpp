#pragma once
// Random ids of the Pexara Arena client: JSON-RPC ids, message ids, installation ids and the ids
// of forked sessions.

#include <string>

namespace pxk::arena {

// A fresh random UUID of version 4 in its text form: 36 characters, 8-4-4-4-12 lowercase hex
// digits, the version nibble "4" and the variant nibble one of "8", "9", "a", "b". Its bytes come
// from pxk::random_bytes (core/random.hpp).
std::string new_id();

}  // namespace pxk::arena
