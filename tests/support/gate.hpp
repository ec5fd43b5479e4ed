#pragma once
// A gate that a handler or a scripted engine waits at until the test opens it; the wait is bounded
// (30 s), so a broken test cannot hang.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pxk::testing {

class Gate {
 public:
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  void pass() {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace pxk::testing
