// Download contracts that only POSIX can show: a write that fails because of the process's file
// size limit.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "core/deploy/download_fixture.hpp"
#include "support/files.hpp"

namespace pxk::deploy::download {
namespace {
namespace fs = std::filesystem;
using pxk::testing::slurp;

// Bounds the size of every file this process writes (the writes beyond fail with EFBIG) for the
// length of a scope.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);  // a failed write, not a killed process
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST_F(DownloadTest, AFailedWriteFailsEachAttemptWithItsTextAndLeavesWhatWasWritten) {
  const std::string big = file_bytes(3 * (1 << 20) + 5);
  host_.add_file("/big.gguf", big);
  constexpr size_t kLimit = (1 << 20) + 123'456;  // the second buffer is written in part
  fs::create_directories(dest().parent_path());
  std::string result;
  {
    FileSizeLimit limit(kLimit);
    try {
      download_file(home_context(), host_.url("/big.gguf"), Sha256::hex_of(big), dest(), "模型",
                    sink_, limits_);
    } catch (const Error& e) {
      result = e.joined();
    }
  }
  const std::string failed_write = "写入 " + part().string() + ": File too large (os error 27)";
  EXPECT_EQ(result, "模型 下载失败：" + host_.url("/big.gguf") + ": " + failed_write);
  std::vector<std::string> expected;
  for (int i = 1; i <= 4; ++i) {
    expected.push_back("模型 下载中断（第 " + std::to_string(i) + " 次）：" + failed_write +
                       "，2 秒后续传");
  }
  EXPECT_EQ(logs(), expected);
  const auto seen = host_.requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[1].header("Range"), "bytes=" + std::to_string(kLimit) + "-");
  // The .part holds exactly the bytes that could be written, and they are the file's.
  EXPECT_TRUE(slurp(part()) == big.substr(0, kLimit));
  EXPECT_FALSE(fs::exists(dest()));
}

}  // namespace
}  // namespace pxk::deploy::download
