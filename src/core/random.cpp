/*
 * Fills a string from OpenSSL's generator, or throws without returning partial bytes.
 */
#include "core/random.hpp"

#include <openssl/rand.h>

#include <climits>

#include "common/error.hpp"

namespace pxk {

std::string random_bytes(size_t count) {
  std::string out(count, '\0');
  // RAND_bytes takes an int length, so larger counts are refused before the cast.
  if (count > INT_MAX ||
      RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    throw Error("无法取得随机数");
  }
  return out;
}

}  // namespace pxk
