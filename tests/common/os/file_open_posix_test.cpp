/*
 * Checks on POSIX what may be opened for writing, for reading and as a lock file. Writers and
 * locks refuse a link at the path itself, while readers follow a link but insist on a regular file
 * at its end. Each test plants something at a path in a fresh temporary folder, tries to open it,
 * and compares the refusal text and what became of the link's target.
 */
#include "common/os/file_open.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "common/error.hpp"
#include "common/os/file_lock.hpp"
#include "common/os/fsutil.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/write_through.hpp"

namespace pxk::os {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using testing::write_through;

TEST(OpenNoFollow, CreatesTheFileUserOnly) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "server.log";
  EXPECT_EQ(write_through(file, WriteOpen::truncate, "one"), "");
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file-type bits of st_mode and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Whatever stands in place of the file and is not a regular file is refused; a link is never
// followed, so its target stays as it was (or is not created), and a FIFO does not block.
TEST(OpenNoFollow, RefusesLinksAndSpecialFiles) {
  testing::TempDir dir;
  const fs::path at = dir.path() / "x.part";
  const fs::path target = dir.path() / "victim";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string error;
  };
  const Case cases[] = {
      {"link to a file", [&] { std::ofstream(target) << "keep", fs::create_symlink(target, at); },
       "是链接，不会跟随"},
      {"dangling link", [&] { fs::create_symlink(target, at); }, "是链接，不会跟随"},
      {"link to a device", [&] { fs::create_symlink("/dev/null", at); }, "是链接，不会跟随"},
      {"FIFO", [&] { ::mkfifo(at.c_str(), 0600); }, "不是普通文件"},
      {"folder", [&] { fs::create_directory(at); }, "不是普通文件"},
  };
  for (const Case& c : cases) {
    for (WriteOpen how : {WriteOpen::truncate, WriteOpen::append, WriteOpen::keep}) {
      SCOPED_TRACE(std::string(c.what) + " / " + std::to_string(static_cast<int>(how)));
      // remove_all deletes a link itself and not what it points to, so clearing the path leaves
      // /dev/null alone. Each mode then starts from a newly planted obstacle.
      fs::remove_all(at);
      fs::remove_all(target);
      c.make();
      // Remembered because the dangling link has no target: there the check is that none gets
      // created, while for the link to a file the bytes must also be unchanged.
      const bool had_target = fs::exists(target);
      EXPECT_EQ(write_through(at, how, "planted"), c.error);
      EXPECT_EQ(fs::exists(target), had_target);
      if (had_target) {
        EXPECT_EQ(slurp(target), "keep");
      }
    }
  }
}

TEST(OpenForWriting, ErrorsNameTheFile) {
  testing::TempDir dir;
  const fs::path at = dir.path() / "m.gguf.part";
  fs::create_symlink("/etc/passwd", at);
  try {
    // Append mode with an immediate close would leave the target's bytes as they are even if the
    // link were followed.
    std::fclose(open_for_writing(at, WriteOpen::append));
    ADD_FAILURE() << "the link was followed";
  } catch (const Error& e) {
    EXPECT_EQ(e.joined(), "写入 " + at.string() + ": 是链接，不会跟随");
  }
}

// A reader follows a link to a regular file, as every reader of pxk does, but never waits on a
// FIFO or reads a device: both are refused at once.
TEST(OpenForReading, FollowsALinkToAFileAndRefusesFifosAndDevices) {
  testing::TempDir dir;
  const fs::path at = dir.path() / "model.gguf";
  const fs::path target = dir.path() / "real.gguf";
  const struct {
    const char* what;
    std::function<void()> make;
    std::string read;  // the bytes, or the refusal
  } cases[] = {
      {"link to a file", [&] { std::ofstream(target) << "GGUF", fs::create_symlink(target, at); },
       "GGUF"},
      {"FIFO without a writer", [&] { ::mkfifo(at.c_str(), 0600); }, "不是普通文件"},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", at); }, "不是普通文件"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(at);
    fs::remove_all(target);
    c.make();
    std::string read;
    try {
      std::FILE* in = open_for_reading(at);
      char buffer[16];
      // One read of at most 16 bytes keeps the test finite even if an endless device were opened.
      read.assign(buffer, std::fread(buffer, 1, sizeof buffer, in));
      std::fclose(in);
    } catch (const Error& e) {
      // Here the refusal is the bare reason; the path in front of it is something open_for_writing
      // adds.
      read = e.joined();
    }
    EXPECT_EQ(read, c.read);
  }
}

TEST(FileLock, ALinkAtTheLockFileIsNotFollowed) {
  testing::TempDir dir;
  const fs::path lock = dir.path() / "state.json.lock";
  const fs::path target = dir.path() / "elsewhere";
  fs::create_symlink(target, lock);
  // The waiting and the non-waiting call must both refuse the link, with the same text that a
  // refused write gives.
  for (bool wait : {false, true}) {
    try {
      if (wait) {
        FileLock::lock(lock);
      } else {
        FileLock::try_lock(lock);
      }
      ADD_FAILURE() << "the link was followed";
    } catch (const Error& e) {
      EXPECT_EQ(e.joined(), "写入 " + lock.string() + ": 是链接，不会跟随");
    }
  }
  // Opening the lock file through the link would have created this target.
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace pxk::os
