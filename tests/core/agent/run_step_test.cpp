/*
 * Checks that take_capture_file replaces an invalid byte with U+FFFD, deletes the file it has read
 * and returns an empty string once it is gone.
 */
#include "core/agent/run_step.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/scoped_env.hpp"

namespace pxk::agent {
namespace {

namespace fs = std::filesystem;

TEST(TakeCaptureFile, ReadsDecodesAndDeletes) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "x.out";
  std::ofstream(file, std::ios::binary) << "ok\xff";
  EXPECT_EQ(take_capture_file(file), "ok\xEF\xBF\xBD");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(take_capture_file(file), "");
}

}  // namespace
}  // namespace pxk::agent
