#include "common/os/fsutil.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "common/os/file_lock.hpp"
#include "support/scoped_env.hpp"

namespace pxk::os {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

mode_t mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

TEST(WriteAtomic, ReplacesAndHonoursUserOnly) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "a.json";
  write_atomic(target, "one");
  EXPECT_EQ(read_file(target), "one");
  write_atomic(target, "two", {.user_only = true});
  EXPECT_EQ(read_file(target), "two");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.json"});
}

TEST(WriteAtomic, InjectedFaultsLeaveOldFileAndNoTemp) {
  for (WriteStep failing :
       {WriteStep::create_temp, WriteStep::write, WriteStep::sync, WriteStep::rename}) {
    testing::TempDir dir;
    const fs::path target = dir.path() / "state.json";
    write_atomic(target, "old bytes");
    set_fault_hook([failing](WriteStep step) {
      if (step == failing) throw Error("injected");
    });
    EXPECT_THROW(write_atomic(target, "new bytes"), Error);
    set_fault_hook(nullptr);
    EXPECT_EQ(read_file(target), "old bytes");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
  }
}

TEST(WriteAtomic, RealRenameFailureCleansUp) {
  testing::TempDir dir;
  // The target is a non-empty folder: rename(2) fails after the temp file is complete.
  const fs::path target = dir.path() / "busy";
  fs::create_directories(target / "inside");
  try {
    write_atomic(target, "x");
    FAIL() << "expected an error";
  } catch (const Error& e) {
    EXPECT_NE(e.message().find("(os error"), std::string::npos) << e.message();
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"busy"});
}

TEST(ReadFile, ErrorsAndUtf8) {
  testing::TempDir dir;
  try {
    read_file(dir.path() / "missing");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "No such file or directory (os error 2)");
  }
  write_atomic(dir.path() / "bad", "ok\xff");
  try {
    read_utf8(dir.path() / "bad");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "stream did not contain valid UTF-8");
  }
}

TEST(CreateDirs, UserOnlyAndExistingFile) {
  testing::TempDir dir;
  const fs::path deep = dir.path() / "a" / "b" / "c";
  create_dirs(deep, true);
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(deep), 0700u);
  create_dirs(deep, true);  // existing: no error
  write_atomic(dir.path() / "file", "x");
  EXPECT_THROW(create_dirs(dir.path() / "file" / "sub"), Error);
}

TEST(EnsurePrivateDir, CreatesTightensAndRefusesLinks) {
  testing::TempDir dir;
  const fs::path home = dir.path() / "PexaraLocalHelper";
  ensure_private_dir(home);
  EXPECT_EQ(mode_of(home), 0700u);
  ::chmod(home.c_str(), 0777);
  ensure_private_dir(home);
  EXPECT_EQ(mode_of(home), 0700u);

  const fs::path link = dir.path() / "link";
  fs::create_directory_symlink(home, link);
  try {
    ensure_private_dir(link);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), link.string() + " 不是当前用户独占的文件夹");
  }
}

// Many writers each take the lock, read a counter, and write it back incremented; without
// mutual exclusion increments would be lost.
void bump(const fs::path& dir, int times) {
  for (int i = 0; i < times; ++i) {
    auto lock = os::FileLock::lock(dir / "counter.lock");
    std::string text;
    try {
      text = read_file(dir / "counter");
    } catch (const Error&) {
    }
    const int n = text.empty() ? 0 : std::stoi(text);
    write_atomic(dir / "counter", std::to_string(n + 1));
  }
}

TEST(FileLock, BlockingLockExcludesThreadsAndProcesses) {
  testing::TempDir dir;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bump(dir.path(), 150);
    _exit(0);
  }
  std::thread a([&] { bump(dir.path(), 150); });
  std::thread b([&] { bump(dir.path(), 150); });
  a.join();
  b.join();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(read_file(dir.path() / "counter"), "450");
}

}  // namespace
}  // namespace pxk::os
