// The settings file's contracts that only POSIX file kinds can show.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/error.hpp"
#include "core/settings.hpp"
#include "support/config.hpp"
#include "support/scoped_env.hpp"

namespace pxk {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class PosixSettingsFile : public ::testing::Test {
 protected:
  TempDir dir;
  const Config config = testing::test_config(dir.path() / "home");
  fs::path file() const { return dir.path() / "home" / "settings.json"; }
};

// A settings.json that cannot be read at all (here a FIFO) cannot be kept, so it is not replaced.
TEST_F(PosixSettingsFile, AFileThatCannotBeReadIsNotReplaced) {
  fs::create_directories(dir.path() / "home");
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  EXPECT_EQ(Settings::load(config), Settings{});
  try {
    Settings::save(config, Settings{"en", std::nullopt, ""});
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.joined(), "读取 " + file().string() + ": 不是普通文件");
  }
  EXPECT_TRUE(fs::is_fifo(file()));
}

}  // namespace
}  // namespace pxk
