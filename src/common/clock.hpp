#pragma once
// The seam through which every long wait of the engine passes (the pause between download
// attempts, readiness polls, the progress throttle), so that tests run them without sleeping.

#include <chrono>
#include <stop_token>

namespace pxk {

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  // Monotonic time.
  virtual TimePoint now() = 0;
  // Waits `d`; returns false as soon as `stop` is requested (true when the whole wait elapsed).
  virtual bool sleep_for(Duration d, std::stop_token stop) = 0;
};

// The process's real steady clock; its sleep wakes early on a stop request.
Clock& system_clock();

}  // namespace pxk
