// Opening the files pxk creates or appends to: the three ways of opening, at a non-ASCII path.
#include "common/os/file_open.hpp"

#include <gtest/gtest.h>

#include "common/path_text.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/write_through.hpp"

namespace pxk::os {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using testing::write_through;

TEST(OpenNoFollow, CreatesTruncatesOrAppends) {
  testing::TempDir dir;
  const fs::path file = dir.path() / path_from_utf8("服务 ü.log");
  EXPECT_EQ(write_through(file, WriteOpen::truncate, "one"), "");
  EXPECT_EQ(write_through(file, WriteOpen::append, "+two"), "");
  EXPECT_EQ(slurp(file), "one+two");
  EXPECT_EQ(write_through(file, WriteOpen::keep, "ONE"), "");  // written from the start
  EXPECT_EQ(slurp(file), "ONE+two");
  EXPECT_EQ(write_through(file, WriteOpen::truncate, "new"), "");
  EXPECT_EQ(slurp(file), "new");
}

}  // namespace
}  // namespace pxk::os
