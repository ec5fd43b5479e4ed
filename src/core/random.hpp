#pragma once
// Random bytes from the cryptographic generator (OpenSSL), for tokens and ids that must not be
// guessed.

#include <cstddef>
#include <string>

namespace pxk {

// `count` random bytes. Throws pxk::Error "无法取得随机数" when the generator fails.
std::string random_bytes(size_t count);

}  // namespace pxk
