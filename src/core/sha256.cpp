#include "core/sha256.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

#include "common/text.hpp"

namespace pxk {

struct Sha256::Ctx {
  EVP_MD_CTX* md = nullptr;
  ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_CTX_new();
  if (!ctx_->md) throw std::bad_alloc();
  reset();
}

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
  reset();
  return text::to_hex(std::string_view(reinterpret_cast<const char*>(digest), len));
}

std::string Sha256::hex_of(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish_hex();
}

}  // namespace pxk

namespace pxk {

Sha256Pipe::Sha256Pipe() {
  staging_.reserve(kBuffer);
  worker_ = std::thread([this] { work(); });
}

Sha256Pipe::~Sha256Pipe() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  worker_.join();
}

void Sha256Pipe::update(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  size_ += size;
  while (size > 0) {
    const size_t n = std::min(size, kBuffer - staging_.size());
    staging_.insert(staging_.end(), p, p + n);
    p += n;
    size -= n;
    if (staging_.size() == kBuffer) hand_over();
  }
}

void Sha256Pipe::hand_over() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return queued_.size() < kQueued; });
  queued_.push_back(std::move(staging_));
  if (!spare_.empty()) {
    staging_ = std::move(spare_.back());
    spare_.pop_back();
  } else {
    staging_ = {};
    staging_.reserve(kBuffer);
  }
  staging_.clear();
  lock.unlock();
  cv_.notify_all();
}

void Sha256Pipe::drain(std::unique_lock<std::mutex>& lock) {
  cv_.wait(lock, [&] { return queued_.empty() && !busy_; });
}

std::string Sha256Pipe::finish_hex() {
  if (!staging_.empty()) hand_over();
  std::unique_lock lock(mu_);
  drain(lock);
  size_ = 0;
  return hasher_.finish_hex();
}

void Sha256Pipe::reset() {
  std::unique_lock lock(mu_);
  drain(lock);
  hasher_.reset();
  staging_.clear();
  size_ = 0;
}

void Sha256Pipe::work() {
  std::unique_lock lock(mu_);
  while (true) {
    cv_.wait(lock, [&] { return stop_ || !queued_.empty(); });
    if (stop_) return;
    std::vector<char> buffer = std::move(queued_.front());
    queued_.pop_front();
    busy_ = true;
    lock.unlock();
    cv_.notify_all();  // room in the queue
    hasher_.update(buffer.data(), buffer.size());
    buffer.clear();
    lock.lock();
    spare_.push_back(std::move(buffer));
    busy_ = false;
    cv_.notify_all();
  }
}

}  // namespace pxk
