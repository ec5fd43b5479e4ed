#include "core/deploy/staged_writer.hpp"

#include <algorithm>

namespace pxk::deploy::download {

StagedWriter::StagedWriter(Output output, Sha256& digest)
    : output_(std::move(output)), digest_(digest) {
  writer_ = std::thread([this] { consume(written_, output_); });
  hasher_ = std::thread([this] {
    consume(hashed_, [this](std::string_view bytes) { digest_.update(bytes); });
  });
}

StagedWriter::~StagedWriter() {
  settle();
  {
    std::lock_guard lock(mu_);
    ending_ = true;
  }
  cv_.notify_all();
  writer_.join();
  hasher_.join();
}

void StagedWriter::add(std::string_view bytes) {
  while (true) {
    if (failed_.load(std::memory_order_acquire)) {
      std::lock_guard lock(mu_);
      std::rethrow_exception(failure_);
    }
    if (bytes.empty()) return;
    if (!filling_) take_slot();
    std::vector<char>& into = filling_->bytes;
    const size_t n = std::min(bytes.size(), kBuffer - into.size());
    into.insert(into.end(), bytes.data(), bytes.data() + n);
    bytes.remove_prefix(n);
    if (into.size() == kBuffer) hand_over();
  }
}

std::exception_ptr StagedWriter::settle() {
  if (filling_) {
    if (filling_->bytes.empty()) {
      filling_ = nullptr;  // taken but unused: it is simply taken again by the next add
    } else {
      hand_over();
    }
  }
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return written_ == handed_ && hashed_ == handed_; });
  return failure_;
}

void StagedWriter::take_slot() {
  std::unique_lock lock(mu_);
  // A slot is free once both workers have passed it; the oldest unfinished one bounds the ring.
  cv_.wait(lock, [&] { return handed_ - std::min(written_, hashed_) < kBuffers; });
  filling_ = &slots_[handed_ % kBuffers];
  lock.unlock();
  filling_->bytes.clear();
  filling_->bytes.reserve(kBuffer);
}

void StagedWriter::hand_over() {
  {
    std::lock_guard lock(mu_);
    ++handed_;
    filling_ = nullptr;
  }
  cv_.notify_all();
}

void StagedWriter::consume(uint64_t& taken, const std::function<void(std::string_view)>& use) {
  std::unique_lock lock(mu_);
  while (true) {
    cv_.wait(lock, [&] { return ending_ || taken < handed_; });
    if (taken == handed_) return;  // ending, and nothing is left
    const std::vector<char>& bytes = slots_[taken % kBuffers].bytes;
    // After a failed write nothing more reaches the file, and a digest of it would be of no use.
    const bool skip = failure_ != nullptr;
    lock.unlock();
    std::exception_ptr failed;
    if (!skip) {
      try {
        use(std::string_view(bytes.data(), bytes.size()));
      } catch (...) {
        failed = std::current_exception();
      }
    }
    lock.lock();
    if (failed && !failure_) {
      failure_ = failed;
      failed_.store(true, std::memory_order_release);
    }
    ++taken;
    cv_.notify_all();
  }
}

}  // namespace pxk::deploy::download
