/*
 * Checks that a lock file has one holder at a time even inside one process, and that the hold
 * follows a FileLock when it is moved.
 */
#include "common/os/file_lock.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace pxk::os {
namespace {

TEST(FileLock, OneHolderAtATimeEvenWithinOneProcess) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("pxk-lock-test-" +
                     std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".lock");
  {
    auto first = FileLock::try_lock(path);
    ASSERT_TRUE(first);
    EXPECT_FALSE(FileLock::try_lock(path));
    auto moved = std::move(*first);
    // Destroying the moved-from object must not release the lock.
    first.reset();
    EXPECT_FALSE(FileLock::try_lock(path));  // the moved-to object still holds it
  }
  EXPECT_TRUE(FileLock::try_lock(path));
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace pxk::os
