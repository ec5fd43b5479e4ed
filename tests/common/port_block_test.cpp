// The test processes' port blocks: a block whose lock file another process holds, or that this
// user cannot open at all (another user's file in the shared temporary folder), is passed over.
#include "support/port_block.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace pxk::testing {
namespace {

namespace fs = std::filesystem;

TEST(PortBlock, TakesTheFirstBlockItCanOpenAndLock) {
  TempDir dir;
  // Block 0: a lock file that cannot be opened (a folder fails for any user, root included).
  fs::create_directory(dir.path() / "pxk-test-ports-0.lock");
  // Block 1: held by another holder.
  const auto held = os::FileLock::try_lock(dir.path() / "pxk-test-ports-1.lock");
  ASSERT_TRUE(held);

  auto found = lock_port_block(dir.path(), 3);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, 2);
  // With every block passed over there is none.
  EXPECT_FALSE(lock_port_block(dir.path(), 3));
}

}  // namespace
}  // namespace pxk::testing
