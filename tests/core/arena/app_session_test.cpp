#include "core/arena/app_session.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/config.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"

namespace pxk::arena {
namespace {

namespace fs = std::filesystem;

TEST(AppSession, OnWritesOneByteOffDeletesOnlyAFile) {
  testing::TempDir dir;
  const Config config = testing::test_config(dir.path() / "new" / "home");
  const fs::path marker = dir.path() / "new" / "home" / "app-session";
  EXPECT_EQ(app_session_path(config), marker);

  set_app_session(config, true);  // creates the missing home
  EXPECT_EQ(testing::slurp(marker), "1");
  std::ofstream(marker, std::ios::binary) << "older content";
  set_app_session(config, true);
  EXPECT_EQ(testing::slurp(marker), "1");
  set_app_session(config, false);
  EXPECT_FALSE(fs::exists(marker));
  set_app_session(config, false);  // nothing to delete: no error

  fs::create_directory(marker);  // a folder of that name is left alone either way
  set_app_session(config, true);
  set_app_session(config, false);
  EXPECT_TRUE(fs::is_directory(marker));

  // A home that cannot be made: ignored.
  std::ofstream(dir.path() / "file") << "x";
  set_app_session(testing::test_config(dir.path() / "file" / "home"), true);
  EXPECT_FALSE(fs::exists(dir.path() / "file" / "home"));
}

}  // namespace
}  // namespace pxk::arena
