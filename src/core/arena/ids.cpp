#include "core/arena/ids.hpp"

#include <openssl/rand.h>

#include "common/error.hpp"
#include "common/text.hpp"

namespace pxk::arena {

std::array<uint8_t, 16> random_bytes() {
  std::array<uint8_t, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw Error("无法取得随机数");
  }
  return bytes;
}

std::string new_id() {
  std::array<uint8_t, 16> b = random_bytes();
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  const std::string hex =
      text::to_hex(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < hex.size(); ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    out += hex[i];
  }
  return out;
}

}  // namespace pxk::arena
