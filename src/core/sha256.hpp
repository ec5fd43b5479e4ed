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

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace pxk {

// SHA-256 computed on a worker thread, so that hashing a stream overlaps with receiving and
// writing it: update() only copies the bytes into a staging buffer. At most kQueued buffers of
// kBuffer bytes wait for the worker (update() blocks beyond that), which bounds memory.
class Sha256Pipe {
 public:
  static constexpr size_t kBuffer = 1 << 20;
  static constexpr size_t kQueued = 16;

  Sha256Pipe();
  ~Sha256Pipe();
  Sha256Pipe(const Sha256Pipe&) = delete;
  Sha256Pipe& operator=(const Sha256Pipe&) = delete;

  void update(const void* data, size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  uint64_t size() const { return size_; }
  // Waits for the worker, then returns the digest of everything fed; the pipe starts over.
  std::string finish_hex();
  // Drops everything fed so far.
  void reset();

 private:
  void hand_over();  // queues the staging buffer
  void drain(std::unique_lock<std::mutex>& lock);
  void work();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::vector<char>> queued_;
  std::vector<std::vector<char>> spare_;
  bool busy_ = false;  // the worker is hashing a buffer it took
  bool stop_ = false;
  Sha256 hasher_;  // touched by the worker, or by this side while the worker is idle
  std::vector<char> staging_;
  uint64_t size_ = 0;
  std::thread worker_;
};

}  // namespace pxk
