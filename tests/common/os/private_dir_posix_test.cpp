/*
 * Tests that a folder counts as private only if it is a real folder of the current user that
 * neither group nor others may write to, and that a walk from a root applies this to the folders
 * it passes. The first two tests put one object at a time at a fixed path and compare the text
 * check() makes of the answer. The last test builds a tree with ensure_private_dirs, spoils one
 * place in it and expects an error with nothing new made beneath. Its stages share that tree, so
 * their order matters.
 */
#include "common/os/private_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "common/error.hpp"
#include "support/scoped_env.hpp"

namespace pxk::os {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

mode_t mode_of(const fs::path& p) {
  struct stat st;
  // lstat, unlike stat, would report a link itself rather than the folder behind it.
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

// The outcome of check_private_dir: "private", "missing" or the error's text.
std::string check(const fs::path& dir) {
  try {
    return check_private_dir(dir) ? "private" : "missing";
  } catch (const Error& e) {
    return e.joined();
  }
}

TEST(CheckPrivateDir, WhatPassesAndWhatIsRefused) {
  testing::TempDir tmp;
  const fs::path at = tmp.path() / "d";
  const std::string refused = at.string() + " 不是当前用户独占的文件夹";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string outcome;
  };
  // chmod follows create_directory because the umask trims the mode at creation, while chmod sets
  // exactly the bits given.
  const Case cases[] = {
      {"nothing there", [] {}, "missing"},
      {"user-only folder", [&] { fs::create_directory(at), ::chmod(at.c_str(), 0700); }, "private"},
      {"others may read", [&] { fs::create_directory(at), ::chmod(at.c_str(), 0755); }, "private"},
      {"group may write", [&] { fs::create_directory(at), ::chmod(at.c_str(), 0770); }, refused},
      {"anyone may write", [&] { fs::create_directory(at), ::chmod(at.c_str(), 0707); }, refused},
      {"sticky and shared", [&] { fs::create_directory(at), ::chmod(at.c_str(), 01777); }, refused},
      {"link to a folder", [&] { fs::create_directory_symlink(tmp.path(), at); }, refused},
      {"link to a file", [&] { fs::create_symlink("/dev/null", at); }, refused},
      {"a file", [&] { std::ofstream(at) << "x"; }, at.string() + " 不是文件夹"},
      {"a FIFO", [&] { ::mkfifo(at.c_str(), 0600); }, at.string() + " 不是文件夹"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes a link itself, not its target, so the case that links to tmp leaves tmp in place.
    fs::remove_all(at);
    c.make();
    EXPECT_EQ(check(at), c.outcome);
  }
}

TEST(CheckPrivateDir, AnotherUsersFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user takes root";
  testing::TempDir tmp;
  const fs::path at = tmp.path() / "d";
  fs::create_directory(at);
  ::chmod(at.c_str(), 0700);
  // The mode stays 0700, so the owner alone decides the outcome.
  ASSERT_EQ(::chown(at.c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(check(at), at.string() + " 不是当前用户独占的文件夹");
}

TEST(EnsurePrivateDirs, CreatesUserOnlyAndChecksEveryFolderOnTheWay) {
  testing::TempDir tmp;
  const fs::path root = tmp.path() / "home";
  ensure_private_dirs(root, root / "models" / "gguf", /*create=*/true);
  for (const fs::path& p : {root, root / "models", root / "models" / "gguf"}) {
    EXPECT_EQ(mode_of(p), 0700u) << p;
  }
  EXPECT_NO_THROW(ensure_private_dirs(root, root / "models" / "gguf", false));
  // The root may itself be the folder asked for, with no step below it.
  EXPECT_NO_THROW(ensure_private_dirs(root, root, false));

  // A folder on the way that others may write to, or that is a link, stops the walk.
  ::chmod((root / "models").c_str(), 0777);
  try {
    ensure_private_dirs(root, root / "models" / "gguf" / "new", true);
    ADD_FAILURE() << "passed";
  } catch (const Error& e) {
    EXPECT_EQ(e.joined(), (root / "models").string() + " 不是当前用户独占的文件夹");
  }
  // gguf itself is still 0700; the walk must already have stopped at its parent.
  EXPECT_FALSE(fs::exists(root / "models" / "gguf" / "new"));
  ::chmod((root / "models").c_str(), 0700);

  fs::create_directory(tmp.path() / "elsewhere");
  fs::create_directory_symlink(tmp.path() / "elsewhere", root / "logs");
  EXPECT_THROW(ensure_private_dirs(root, root / "logs" / "x", true), Error);
  EXPECT_FALSE(fs::exists(tmp.path() / "elsewhere" / "x"));

  // Without create, a missing folder is an error here, whereas check_private_dir merely returns
  // false.
  try {
    ensure_private_dirs(root, root / "cache", false);
    ADD_FAILURE() << "passed";
  } catch (const Error& e) {
    EXPECT_EQ(e.joined(),
              "读取 " + (root / "cache").string() + ": No such file or directory (os error 2)");
  }
  // Only folders at or below the root can be walked to.
  EXPECT_THROW(ensure_private_dirs(root, tmp.path() / "elsewhere", true), Error);
  // This path begins with the root's own components, so comparing prefixes alone would let it
  // through.
  EXPECT_THROW(ensure_private_dirs(root, root / ".." / "x", true), Error);
}

}  // namespace
}  // namespace pxk::os
