/*
 * Checks that json_ids keeps the string ids of an array's objects in order and skips other items
 * without an error.
 */
#include "core/records.hpp"

#include <gtest/gtest.h>

namespace pxk::records {
namespace {

using nlohmann::json;
using Ids = std::vector<std::string>;

TEST(JsonIds, TheTextIdsOfObjectItemsInOrder) {
  EXPECT_EQ(json_ids(json::parse(R"([{"id":"a"},{"id":5},"x",{"name":"n"},null,{"id":"b"}])")),
            (Ids{"a", "b"}));
  // A top-level object gives nothing, even with a text id.
  EXPECT_EQ(json_ids(json::parse(R"({"id":"a"})")), Ids{});
  EXPECT_EQ(json_ids(json::array()), Ids{});
}

}  // namespace
}  // namespace pxk::records
