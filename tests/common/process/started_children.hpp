#pragma once
// The fixture of the tests that start real processes: a fresh folder for each test, and every
// process the test tracks killed at its end if it still runs, before the folder goes.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/process/process.hpp"
#include "support/scoped_env.hpp"

namespace pxk::testing {

class StartedChildren : public ::testing::Test {
 protected:
  void TearDown() override {
    for (uint32_t pid : started_) {
      if (process::identity(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
  }
  uint32_t track(uint32_t pid) {
    started_.push_back(pid);
    return pid;
  }

 private:
  TempDir folder_;

 protected:
  const std::filesystem::path dir_ = folder_.path();

 private:
  std::vector<uint32_t> started_;
};

}  // namespace pxk::testing
