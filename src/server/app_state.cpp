/*
 * Passes a shutdown permit between threads; although notify_all wakes every waiter, the first to
 * clear the flag under the mutex takes it.
 */
#include "server/app_state.hpp"

namespace pxk::server {

void ShutdownSignal::notify() {
  {
    std::lock_guard lock(mutex_);
    permit_ = true;
  }
  changed_.notify_all();
}

bool ShutdownSignal::wait(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait(lock, stop, [&] { return permit_; })) return false;
  permit_ = false;
  return true;
}

}  // namespace pxk::server
