/*
 * Keeps the time and the list of sleeps under one mutex, so a test can advance or read the clock
 * while another thread sleeps on it.
 */
#include "fakes/fake_clock.hpp"

#include <thread>

namespace pxk::fakes {

Clock::TimePoint FakeClock::now() {
  std::lock_guard lock(mu_);
  const TimePoint t = now_;
  now_ += step_;
  return t;
}

bool FakeClock::sleep_for(Duration d, std::stop_token stop) {
  {
    std::lock_guard lock(mu_);
    sleeps_.push_back(d);
    now_ += d;
  }
  // The short real sleep comes after the lock is released, so other threads can use the clock
  // meanwhile.
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  return !stop.stop_requested();
}

Clock::TimePoint FakeClock::peek() const {
  std::lock_guard lock(mu_);
  return now_;
}

void FakeClock::advance(Duration d) {
  std::lock_guard lock(mu_);
  now_ += d;
}

std::vector<Clock::Duration> FakeClock::sleeps() const {
  std::lock_guard lock(mu_);
  return sleeps_;
}

}  // namespace pxk::fakes
