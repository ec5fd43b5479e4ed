/*
 * Exercises the file helpers with what POSIX offers: permission bits, links, FIFOs, devices,
 * signals and forked processes. The write tests check that a target is replaced whole or left
 * alone and that temporary files are cleaned up, including those of a writer that was killed. The
 * read tests check what is refused and with which text. The last test lets threads and a child
 * process compete for one lock around a shared counter.
 */
#include "common/os/fsutil.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "common/os/file_lock.hpp"
#include "support/error_of.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"

namespace pxk::os {
namespace {

namespace fs = std::filesystem;
using pxk::testing::names_in;
using pxk::testing::text_or_error;

// Gives the permission bits without the file type. stat follows links, so for a link these are the
// target's bits.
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
  // The second write replaces the file of the first, and the result must have the mode asked for
  // in that second call.
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.json"});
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
    EXPECT_EQ(e.message(), "写入 " + target.string());
    // Just the start of the system error is matched, so the test does not depend on which errno
    // rename(2) gives.
    EXPECT_NE(e.joined().find("(os error"), std::string::npos) << e.joined();
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"busy"});
}

// A writer killed between creating its temporary file and the rename leaves the file behind; the
// next successful write of the same target removes it, but not the temporary file of a writer
// that still runs (this process, or another live one), nor that of another target.
TEST(WriteAtomic, RemovesWhatAKilledWriterLeft) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "state.json";
  write_atomic(target, "old");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The hook is set after the fork and so exists in the child alone. SIGKILL cannot be caught,
    // so no cleanup code runs and the finished temporary file stays behind.
    set_fault_hook([](WriteStep step) {
      if (step == WriteStep::rename) ::kill(::getpid(), SIGKILL);
    });
    write_atomic(target, "never renamed");
    // Reached only if the kill did not happen; the parent then sees a normal exit and its
    // WIFSIGNALED check fails.
    _exit(0);
  }
  int status = 0;
  // Waiting also reaps the child. Until then its pid would still belong to a zombie process.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::string left = ".state.json.tmp-" + std::to_string(child) + "-";
  std::vector<std::string> names = names_in(dir.path());
  ASSERT_EQ(names.size(), 2u);
  // The leading dot sorts before "state.json", so the leftover is the first name. It carries the
  // target's name and the child's pid.
  EXPECT_EQ(names[0].rfind(left, 0), 0u) << names[0];

  // The pid in the name decides between keeping and removing: busy has this process's pid and live
  // has its parent's, and both still run. The third, other, has the dead child's pid but belongs
  // to another target, so this write must leave it alone.
  const std::string busy = ".state.json.tmp-" + std::to_string(::getpid()) + "-99-1";
  const std::string live = ".state.json.tmp-" + std::to_string(::getppid()) + "-0-1";
  const std::string other = ".settings.json.tmp-" + std::to_string(child) + "-0-1";
  for (const auto& n : {busy, live, other}) std::ofstream(dir.path() / n) << "x";
  write_atomic(target, "new");
  EXPECT_EQ(read_file(target), "new");
  // The killed writer's file is missing from this list, because the write above must have removed
  // it.
  std::vector<std::string> kept{other, busy, live, "state.json"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names_in(dir.path()), kept);
}

TEST(WriteNew, NeverReplacesAnything) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "x.bad";
  EXPECT_TRUE(write_new(target, "first", {.user_only = true}));
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(write_new(target, "second"));
  EXPECT_EQ(read_file(target), "first");
  // A dangling link takes up the name although nothing exists behind it. write_new must report the
  // name as taken and must not create the link's target.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  EXPECT_FALSE(write_new(dir.path() / "dangling", "through the link"));
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
}

TEST(KeepBadCopy, OneCopyPerContentNeverReplaced) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  EXPECT_EQ(keep_bad_copy(file, "{broken"), dir.path() / "settings.json.bad");
  // Bytes that were already kept give back the existing copy. Different bytes get the next free
  // name: .bad, then .bad.2, then .bad.3.
  EXPECT_EQ(keep_bad_copy(file, "{broken"), dir.path() / "settings.json.bad");  // the same bytes
  EXPECT_EQ(keep_bad_copy(file, "{other"), dir.path() / "settings.json.bad.2");
  EXPECT_EQ(keep_bad_copy(file, "{third"), dir.path() / "settings.json.bad.3");
  EXPECT_EQ(read_file(dir.path() / "settings.json.bad"), "{broken");
  EXPECT_EQ(read_file(dir.path() / "settings.json.bad.2"), "{other");
  EXPECT_EQ(mode_of(dir.path() / "settings.json.bad"), 0600u);
}

// A pipe or a device is refused at once, without waiting for a writer or reading without end,
// also behind a link; a link to a regular file is followed.
TEST(ReadFile, PipesAndDevicesAreRefusedLinksFollowed) {
  testing::TempDir dir;
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path linked = dir.path() / "linked";
  write_atomic(dir.path() / "real", "via a link");
  fs::create_symlink(dir.path() / "real", linked);
  const fs::path zero_link = dir.path() / "zero";
  fs::create_symlink("/dev/zero", zero_link);
  struct Case {
    fs::path path;
    std::string outcome;  // the bytes, or the error's text
  };
  const Case cases[] = {
      {fifo, "不是普通文件"},
      {"/dev/zero", "不是普通文件"},
      {zero_link, "不是普通文件"},
      {linked, "via a link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(text_or_error([&] { return read_file(c.path); }), c.outcome);
  }
  try {
    read_text_file(fifo);
    ADD_FAILURE() << "a FIFO was read";
  } catch (const Error& e) {
    // read_text_file puts the action and the path in front of the reason, which read_file above
    // gives bare.
    EXPECT_EQ(e.joined(), "读取 " + fifo.string() + ": 不是普通文件");
  }
}

TEST(ReadFile, ErrorsAndUtf8) {
  testing::TempDir dir;
  try {
    read_file(dir.path() / "missing");
    FAIL();
  } catch (const Error& e) {
    // Error 2 is ENOENT, and the message has no path in it.
    EXPECT_EQ(e.message(), "No such file or directory (os error 2)");
  }
  // 0xFF cannot occur in UTF-8, so read_utf8 must reject the file although its bytes can be read.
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
  // The folders made on the way get the restricted mode too, not just the last one.
  EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(deep), 0700u);
  create_dirs(deep, true);  // existing: no error
  write_atomic(dir.path() / "file", "x");
  // The parent here is a regular file, so no folder can be made below it.
  EXPECT_THROW(create_dirs(dir.path() / "file" / "sub"), Error);
}

// Many writers each take the lock, read a counter, and write it back incremented; without
// mutual exclusion increments would be lost.
void bump(const fs::path& dir, int times) {
  for (int i = 0; i < times; ++i) {
    // Held until the end of this round. Releasing it before write_atomic would let another writer
    // read the old number.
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
  // The fork comes before the threads start, because a child process gets a copy of the calling
  // thread alone.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bump(dir.path(), 150);
    // _exit skips destructors, so the child's copy of dir does not clean up the folder that the
    // parent still uses.
    _exit(0);
  }
  std::thread a([&] { bump(dir.path(), 150); });
  std::thread b([&] { bump(dir.path(), 150); });
  a.join();
  b.join();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Three writers add 150 each. The child is waited for first, so its last increment is in the
  // file.
  EXPECT_EQ(read_file(dir.path() / "counter"), "450");
}

}  // namespace
}  // namespace pxk::os
