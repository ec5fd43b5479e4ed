#include "core/arena/ids.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace pxk::arena {
namespace {

TEST(Ids, RandomVersionFourUuids) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  std::set<char> variants;
  for (int i = 0; i < 200; ++i) {
    const std::string id = new_id();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    variants.insert(id[19]);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(variants.size(), 4u);  // every variant nibble shows up: the low bits are random
}

}  // namespace
}  // namespace pxk::arena
