/*
 * Checks that random_bytes returns the exact length asked for, zero included, and fresh bytes each
 * call.
 */
#include "core/random.hpp"

#include <gtest/gtest.h>

namespace pxk {
namespace {

TEST(RandomBytes, GivesTheCountAskedForAndDiffersEachTime) {
  EXPECT_EQ(random_bytes(0), "");
  EXPECT_EQ(random_bytes(24).size(), 24u);
  EXPECT_NE(random_bytes(16), random_bytes(16));
}

}  // namespace
}  // namespace pxk
