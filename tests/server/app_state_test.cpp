/*
 * Checks the signal that ends the server and the mutex-guarded value wrapper. A notify leaves one
 * permit, which the next wait uses up; a stop request ends a wait with false.
 */
#include "server/app_state.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace pxk::server {
namespace {

// With this token a wait without a permit returns at once instead of blocking the test.
std::stop_token already_stopped() {
  static std::stop_source s;
  s.request_stop();
  return s.get_token();
}

TEST(ShutdownSignal, KeepsOnePermitForALaterWait) {
  ShutdownSignal s;
  EXPECT_FALSE(s.wait(already_stopped())) << "no permit yet";
  s.notify();
  s.notify();  // no second permit
  EXPECT_TRUE(s.wait());
  EXPECT_FALSE(s.wait(already_stopped()));
}

TEST(ShutdownSignal, WakesAWaiterAndEndsOnAStopRequest) {
  ShutdownSignal s;
  bool woken = false;
  std::thread waiter([&] { woken = s.wait(); });
  s.notify();
  // The join must come before woken is read, as the other thread writes it.
  waiter.join();
  EXPECT_TRUE(woken);

  std::jthread stopped([&](std::stop_token stop) { woken = s.wait(stop); });
  stopped.request_stop();
  stopped.join();
  EXPECT_FALSE(woken);
}

TEST(Locked, RunsTheSectionUnderTheLockAndCopies) {
  Locked<std::map<std::string, int>> m;
  m.with([](auto& v) { v["a"] = 1; });
  EXPECT_EQ(m.with([](auto& v) { return v.size(); }), 1u);
  EXPECT_EQ(m.copy().at("a"), 1);
}

}  // namespace
}  // namespace pxk::server
