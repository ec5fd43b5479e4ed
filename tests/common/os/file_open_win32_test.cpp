// Opening the files pxk creates or appends to, on Windows: what is refused, C streams without
// line-end translation, and lock files at non-ASCII paths.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "common/error.hpp"
#include "common/os/file_lock.hpp"
#include "common/os/file_open.hpp"
#include "common/path_text.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/write_through.hpp"

namespace pxk::os {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using testing::write_through;

TEST(OpenNoFollow, RefusesFoldersAndLinks) {
  testing::TempDir dir;
  fs::create_directory(dir.path() / "folder");
  // A folder is refused in all three modes, not just in the one that would empty a file.
  for (WriteOpen how : {WriteOpen::truncate, WriteOpen::append, WriteOpen::keep}) {
    SCOPED_TRACE(static_cast<int>(how));
    EXPECT_EQ(write_through(dir.path() / "folder", how, "x"), "不是普通文件");
  }
  const fs::path link = dir.path() / "x.part";
  std::ofstream(dir.path() / "victim") << "keep";
  CreateSymbolicLinkW(link.c_str(), (dir.path() / "victim").c_str(), 0);
  // symlink_status looks at the link itself, so this asks whether the call above made one. If not,
  // the rest is skipped, but the folder checks have already run.
  if (!fs::exists(fs::symlink_status(link))) {
    GTEST_SKIP() << "no symbolic link could be made here (wine makes none; Windows needs the right)";
  }
  // Truncating through the link would empty the victim, so its bytes show whether the link was
  // followed.
  EXPECT_EQ(write_through(link, WriteOpen::truncate, "planted"), "是链接，不会跟随");
  EXPECT_EQ(slurp(dir.path() / "victim"), "keep");
}

TEST(OpenForWriting, WritesBytesAsGivenAndNamesTheFileOnFailure) {
  testing::TempDir dir;
  const fs::path file = dir.path() / path_from_utf8("下载.part");
  // Append mode also creates the file, which does not exist yet.
  std::FILE* out = open_for_writing(file, WriteOpen::append);
  // A C stream in text mode on Windows would store the line end as two bytes, "\r\n".
  std::fputs("a\nb", out);
  std::fclose(out);
  EXPECT_EQ(slurp(file), "a\nb");  // no line-end translation
  try {
    // The path is the temporary folder itself, so the open must throw before fclose is reached.
    std::fclose(open_for_writing(dir.path(), WriteOpen::append));
    ADD_FAILURE() << "a folder was opened";
  } catch (const Error& e) {
    EXPECT_EQ(e.joined(), "写入 " + path_text(dir.path()) + ": 不是普通文件");
  }
}

TEST(FileLock, LockFileAtANonAsciiPath) {
  testing::TempDir dir;
  const fs::path lock = dir.path() / path_from_utf8("状态.json.lock");
  auto held = FileLock::try_lock(lock);
  ASSERT_TRUE(held);
  EXPECT_FALSE(FileLock::try_lock(lock));
  // Releasing the first holder must make the same path lockable again.
  held.reset();
  EXPECT_TRUE(FileLock::try_lock(lock));
}

}  // namespace
}  // namespace pxk::os
