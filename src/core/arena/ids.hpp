#pragma once
// Random ids of the Pexara Arena client: JSON-RPC ids, message ids, installation ids and the ids
// of forked sessions.

#include <array>
#include <cstdint>
#include <string>

namespace pxk::arena {

// 16 bytes from the operating system's cryptographic random source. Safe from any thread.
// Throws pxk::Error in the unlikely case that the source cannot be read.
std::array<uint8_t, 16> random_bytes();

// A fresh random UUID of version 4 in its text form: 36 characters, 8-4-4-4-12 lowercase hex
// digits, the version nibble "4" and the variant nibble one of "8", "9", "a", "b".
std::string new_id();

}  // namespace pxk::arena
