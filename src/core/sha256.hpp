#pragma once
// Incremental SHA-256 (OpenSSL EVP, which uses the CPU's SHA instructions where present).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pxk {

class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void update(const void* data, size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // Bytes fed so far.
  uint64_t size() const { return size_; }
  // The digest of everything fed, as 64 lowercase hex characters. The hasher is then reset.
  std::string finish_hex();
  // Starts over as if newly made.
  void reset();

  static std::string hex_of(std::string_view bytes);

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
  uint64_t size_ = 0;
};

}  // namespace pxk

