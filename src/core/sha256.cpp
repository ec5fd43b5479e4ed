/*
 * Computes SHA-256 through one OpenSSL context that is reused from hash to hash. The constructor
 * allocates and initialises it, update feeds it and counts the bytes, and finish_hex takes the
 * digest and makes it ready again.
 */
#include "core/sha256.hpp"

#include <openssl/evp.h>

#include <new>

#include "common/text.hpp"

namespace pxk {

struct Sha256::Ctx {
  EVP_MD_CTX* md = nullptr;
  // Also runs when the constructor throws after creating ctx_; freeing a null context is harmless.
  ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_CTX_new();
  if (!ctx_->md) throw std::bad_alloc();
  reset();
}

// A moved-from hasher has no context, so assign to it before feeding it again.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::reset() {
  // Initialising SHA-256 only fails when OpenSSL cannot allocate.
  if (EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  size_ = 0;
}

void Sha256::update(const void* data, size_t size) {
  if (size == 0) return;
  EVP_DigestUpdate(ctx_->md, data, size);
  size_ += size;
}

std::string Sha256::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_->md, digest, &len);
  // A finished context needs initialising before new data. This also zeroes size_, so read size()
  // beforehand.
  reset();
  return text::to_hex(std::string_view(reinterpret_cast<const char*>(digest), len));
}

std::string Sha256::hex_of(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish_hex();
}

}  // namespace pxk
