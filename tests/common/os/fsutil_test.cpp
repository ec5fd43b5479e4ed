// The file helpers' contracts that read the same on every platform.
#include "common/os/fsutil.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/error.hpp"
#include "common/path_text.hpp"
#include "support/error_of.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"

namespace pxk::os {
namespace {

namespace fs = std::filesystem;
using pxk::testing::names_in;
using pxk::testing::error_of;
using pxk::testing::text_or_error;

// Fails the write at each of its four steps in turn. Whichever step fails, the target must keep
// its old bytes and no temporary file may remain.
TEST(WriteAtomic, InjectedFaultsLeaveOldFileAndNoTemp) {
  for (WriteStep failing :
       {WriteStep::create_temp, WriteStep::write, WriteStep::sync, WriteStep::rename}) {
    testing::TempDir dir;
    const fs::path target = dir.path() / "state.json";
    // Written before the hook is set, since this call goes through the same steps and would fail
    // too.
    write_atomic(target, "old bytes");
    set_fault_hook([failing](WriteStep step) {
      // Throwing from the hook makes write_atomic see the step as failed. The text comes out
      // behind the prefix that names the target.
      if (step == failing) throw Error("injected");
    });
    EXPECT_EQ(error_of([&] { write_atomic(target, "new bytes"); }).joined(),
              "写入 " + path_text(target) + ": injected");
    // The hook stays in place until it is replaced, so without this reset later writes in the same
    // program would fail as well.
    set_fault_hook(nullptr);
    EXPECT_EQ(read_file(target), "old bytes");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
  }
}

TEST(WriteAtomic, FailureNamesTheFile) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "settings.json";
  set_fault_hook([](WriteStep step) {
    if (step == WriteStep::write) throw Error("No space left on device (os error 28)");
  });
  try {
    write_atomic(target, "x");
    ADD_FAILURE() << "expected an error";
  } catch (const Error& e) {
    // The system's reason is kept word for word, with the action and the path in front of it.
    EXPECT_EQ(e.joined(), "写入 " + path_text(target) + ": No space left on device (os error 28)");
  }
  set_fault_hook(nullptr);
}

// A folder, or a file over the limit, is refused before anything is read.
TEST(ReadFile, OnlyRegularFilesWithinTheLimit) {
  testing::TempDir dir;
  write_atomic(dir.path() / "ten", "0123456789");
  struct Case {
    fs::path path;
    uint64_t max;
    std::string outcome;  // the bytes, or the error's text
  };
  // The limit is inclusive: ten bytes are refused with a limit of 9 and read in full with a limit
  // of 10.
  const Case cases[] = {
      {dir.path(), kMaxReadBytes, "不是普通文件"},
      {dir.path() / "ten", 9, "文件超过 9 字节"},
      {dir.path() / "ten", 10, "0123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(path_text(c.path));
    EXPECT_EQ(text_or_error([&] { return read_file(c.path, c.max); }), c.outcome);
  }
}

TEST(IsFile, OnlyARegularFile) {
  testing::TempDir dir;
  write_atomic(dir.path() / "file", "x");
  EXPECT_TRUE(is_file(dir.path() / "file"));
  EXPECT_FALSE(is_file(dir.path()));
  EXPECT_FALSE(is_file(dir.path() / "missing"));
  // This path goes through a regular file as if it were a folder. The answer must be false and not
  // an exception.
  EXPECT_FALSE(is_file(dir.path() / "file" / "below"));
}

}  // namespace
}  // namespace pxk::os
