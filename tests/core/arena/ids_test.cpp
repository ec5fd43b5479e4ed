#include "core/arena/ids.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "support/patterns.hpp"

namespace pxk::arena {
namespace {

TEST(Ids, RandomVersionFourUuids) {
  std::set<std::string> seen;
  std::set<char> variants;
  for (int i = 0; i < 200; ++i) {
    const std::string id = new_id();
    ASSERT_TRUE(std::regex_match(id, testing::kUuidV4)) << id;
    variants.insert(id[19]);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(variants.size(), 4u);  // every variant nibble shows up: the low bits are random
}

}  // namespace
}  // namespace pxk::arena
