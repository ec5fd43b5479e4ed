#pragma once
// The write side of one download transfer. The received bytes are staged into 1 MiB buffers, and
// each full buffer is handed, without a copy, to two workers at once: the writer thread passes it
// to the output (the .part file), the hasher thread feeds it to the SHA-256. The receiving thread
// only copies bytes into the buffer it is filling, so neither the file writes nor the hashing
// hold the transfer up until every buffer is in use; kBuffers of them bound the memory.
//
// One receiving thread calls add() and settle(); the output and the digest are touched only by
// the workers until settle() returns (and again only after it has).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "core/sha256.hpp"

namespace pxk::deploy::download {

class StagedWriter {
 public:
  static constexpr size_t kBuffer = 1 << 20;
  static constexpr size_t kBuffers = 4;

  // Writes one buffer in full, or throws (pxk::Error with the system's text). Runs on the writer
  // thread; after its first failure it is not called again.
  using Output = std::function<void(std::string_view)>;

  // Starts both workers. `digest` must outlive this object; it is fed every byte that is added,
  // in order, as long as the output has not failed.
  StagedWriter(Output output, Sha256& digest);
  // Waits as settle() does, then ends the workers.
  ~StagedWriter();
  StagedWriter(const StagedWriter&) = delete;
  StagedWriter& operator=(const StagedWriter&) = delete;

  // Appends `bytes`, blocking while every buffer is in use. Once the output has failed, throws
  // its error (this and every later call) and takes nothing more: that ends the transfer.
  void add(std::string_view bytes);

  // Hands over the buffer being filled and waits until the output has written, and the digest has
  // taken, every byte added so far (or the output has failed). Returns the output's failure, or
  // null when every byte reached it. More bytes may be added afterwards.
  std::exception_ptr settle();

 private:
  struct Slot {
    std::vector<char> bytes;  // reserved once, kBuffer; its size is what the slot holds
  };

  void take_slot();   // waits until the slot at handed_ is free of both workers
  void hand_over();   // the filled slot goes to both workers
  // A worker: uses each handed-over slot in turn, advancing `taken`.
  void consume(uint64_t& taken, const std::function<void(std::string_view)>& use);

  Output output_;
  Sha256& digest_;
  std::vector<Slot> slots_ = std::vector<Slot>(kBuffers);
  Slot* filling_ = nullptr;  // the slot the receiving thread fills (index handed_ % kBuffers)

  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t handed_ = 0;   // slots handed over so far
  uint64_t written_ = 0;  // of those, taken by the writer
  uint64_t hashed_ = 0;   // of those, taken by the hasher
  bool ending_ = false;
  std::exception_ptr failure_;      // the output's first failure
  std::atomic<bool> failed_{false};  // failure_ is set (read without the lock on every add)

  std::thread writer_;
  std::thread hasher_;
};

}  // namespace pxk::deploy::download
