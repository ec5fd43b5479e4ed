#pragma once
// A clock for tests: time moves only when the code under test sleeps (or, with `step`, a little
// on every reading), so waits of minutes finish at once and are recorded.

#include <mutex>
#include <vector>

#include "common/clock.hpp"

namespace pxk::fakes {

class FakeClock final : public Clock {
 public:
  // `step` is added to the time after every now(), to drive throttles.
  explicit FakeClock(Duration step = Duration::zero()) : step_(step) {}

  TimePoint now() override;
  // Advances the time by `d` at once and records it; yields briefly so other threads move.
  bool sleep_for(Duration d, std::stop_token stop) override;

  void advance(Duration d);
  // The time now, without moving it.
  TimePoint peek() const;
  std::vector<Duration> sleeps() const;

 private:
  mutable std::mutex mu_;
  TimePoint now_{};
  Duration step_;
  std::vector<Duration> sleeps_;
};

}  // namespace pxk::fakes
