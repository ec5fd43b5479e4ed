// The test processes' port blocks: a block is passed over when another process has its marker
// port (a test run that shares no temporary folder with this one) or its lock file, when this
// user cannot open its lock file (another user's, in the shared temporary folder), or when one of
// its ports is busy; the block taken is held in the port space until it is let go.
#include "support/port_block.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace pxk::testing {
namespace {

namespace fs = std::filesystem;

TEST(PortBlock, TakesTheFirstBlockNobodyElseHasAndHoldsIt) {
  TempDir dir;
  // Five blocks of ten ports inside this process's own block, marked by its last ports.
  const uint16_t base = own_port_block();
  const PortLayout layout{base, 10, static_cast<uint16_t>(base + 90), 5};
  const auto port = [&](int offset) { return static_cast<uint16_t>(base + offset); };

  // Block 0: its marker bound by another process.
  const auto other_run = HeldPort::try_hold(port(90));
  ASSERT_TRUE(other_run);
  // Block 1: a lock file that cannot be opened (a folder fails for any user, root included).
  fs::create_directory(dir.path() / "pxk-test-ports-1.lock");
  // Block 2: its lock file held by another holder.
  const auto held = os::FileLock::try_lock(dir.path() / "pxk-test-ports-2.lock");
  ASSERT_TRUE(held);
  // Block 3: one of its ports taken by a server.
  const auto server = HeldPort::try_hold(port(37));
  ASSERT_TRUE(server);

  auto found = reserve_port_block(dir.path(), layout);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->index(), 4);
  EXPECT_EQ(found->first_port(), port(40));
  // Its marker is bound for as long as it is held, so no other process can claim it.
  EXPECT_FALSE(HeldPort::try_hold(port(94)));
  EXPECT_FALSE(reserve_port_block(dir.path(), layout));

  found.reset();
  found = reserve_port_block(dir.path(), layout);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->index(), 4);
}

}  // namespace
}  // namespace pxk::testing
