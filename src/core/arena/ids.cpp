/*
 * Makes a version 4 UUID by overwriting the version and variant bits of sixteen random bytes and
 * writing them as dashed hex.
 */
#include "core/arena/ids.hpp"

#include "common/text.hpp"
#include "core/random.hpp"

namespace pxk::arena {

std::string new_id() {
  std::string b = random_bytes(16);
  b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);
  // Keeps the low six bits and forces the top two to 10: 0xFF becomes 0xBF.
  b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
  const std::string hex = text::to_hex(b);
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < hex.size(); ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    out += hex[i];
  }
  return out;
}

}  // namespace pxk::arena
