// The file lock between processes: children of another program (process_lock_bump) and threads of
// this one take turns on one counter.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/error.hpp"
#include "common/os/executable.hpp"
#include "common/os/file_lock.hpp"
#include "common/os/fsutil.hpp"
#include "common/path_text.hpp"
#include "common/process/process.hpp"
#include "support/scoped_env.hpp"

namespace pxk::os {
namespace {

namespace fs = std::filesystem;

// Adds one to the counter file the given number of times. The lock is taken anew in each round and
// held until the end of the loop body, so the read and the write form one step for everyone else.
void bump_here(const fs::path& dir, int times) {
  for (int i = 0; i < times; ++i) {
    const auto lock = FileLock::lock(dir / "counter.lock");
    std::string text;
    try {
      text = read_file(dir / "counter");
    } catch (const Error&) {
    }
    write_atomic(dir / "counter", std::to_string((text.empty() ? 0 : std::stoi(text)) + 1));
  }
}

TEST(FileLock, ExcludesOtherProcessesAndThreads) {
  testing::TempDir dir;
  const std::string program = path_text(
      fs::absolute(fs::path(PXK_FAKES_BIN_DIR) / ("process_lock_bump" + std::string(executable_suffix()))));
  std::atomic<int> failed{0};
  const auto bump_elsewhere = [&] {
    try {
      process::run_hidden(program, {path_text(dir.path()), "100"});
    } catch (const Error&) {
      ++failed;
    }
  };
  std::thread a(bump_elsewhere), b(bump_elsewhere);
  std::thread c([&] { bump_here(dir.path(), 100); });
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(failed, 0);
  // Two child processes and one thread add 100 each. A smaller number means that two of them read
  // the same value and an increment was lost.
  EXPECT_EQ(read_file(dir.path() / "counter"), "300");
}

}  // namespace
}  // namespace pxk::os
