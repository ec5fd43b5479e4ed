/*
 * Checks that looking for daemon.json returns promptly when its path holds something other than a
 * regular file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/discovery.hpp"
#include "support/scoped_env.hpp"

namespace pxk::discovery {
namespace {

TEST(Discovery, AFifoOrADeviceInPlaceOfTheFileReadsAsNoRecordAtOnce) {
  testing::TempDir dir;
  // Opening a FIFO for reading normally waits for a writer, and /dev/zero never reaches an end.
  ASSERT_EQ(::mkfifo((dir.path() / "daemon.json").c_str(), 0600), 0);
  EXPECT_EQ(read_discovery(dir.path()), std::nullopt);
  std::filesystem::remove(dir.path() / "daemon.json");
  std::filesystem::create_symlink("/dev/zero", dir.path() / "daemon.json");
  EXPECT_EQ(read_discovery(dir.path()), std::nullopt);
}

}  // namespace
}  // namespace pxk::discovery
