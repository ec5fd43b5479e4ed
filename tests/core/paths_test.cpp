#include "core/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "common/error.hpp"
#include "common/os/fsutil.hpp"
#include "support/scoped_env.hpp"

namespace pxk::paths {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

void write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(Paths, FoldersUnderTheHome) {
  ScopedEnv home("PXK_HOME", "/h");
  EXPECT_EQ(home_dir(), "/h");
  EXPECT_EQ(quillox_dir("2026.47.1"), "/h/quillox/2026.47.1");
  EXPECT_EQ(llamacpp_dir("b12109", "cpu"), "/h/llamacpp/b12109/cpu");
  EXPECT_EQ(quillox_models_dir(), "/h/models/quillox");
  EXPECT_EQ(gguf_dir(), "/h/models/gguf");
  EXPECT_EQ(logs_dir(), "/h/logs");
  EXPECT_EQ(cache_dir(), "/h/cache");
  EXPECT_EQ(exe_name("llama-server"), "llama-server");  // ".exe" only on Windows
}

TEST(Paths, EmptyHomeMakesRelativePaths) {
  ScopedEnv home("PXK_HOME", "");
  EXPECT_EQ(home_dir(), "");
  EXPECT_EQ(logs_dir(), "logs");
  EXPECT_EQ(home_dir() / "state.json", "state.json");
}

TEST(Paths, EnsureHomeCreatesUserOnly) {
  TempDir dir;
  ScopedEnv home("PXK_HOME", (dir.path() / "a" / "home").string());
  EXPECT_EQ(ensure_home(), dir.path() / "a" / "home");
  struct stat st;
  ASSERT_EQ(::stat((dir.path() / "a" / "home").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(ensure_home(), dir.path() / "a" / "home");
}

TEST(Paths, EnsureHomeInTheTemporaryFolderChecksIt) {
  TempDir dir;
  ScopedEnv a("PXK_HOME", std::nullopt), b("XDG_DATA_HOME", std::nullopt), c("HOME", std::nullopt),
      t("TMPDIR", dir.path().string());
  fs::create_directory_symlink("/", dir.path() / "PexaraLocalHelper");
  EXPECT_THROW(ensure_home(), Error);
  fs::remove(dir.path() / "PexaraLocalHelper");
  EXPECT_EQ(ensure_home(), dir.path() / "PexaraLocalHelper");
}

TEST(LatestLog, NewestByTimeLastListedWinsTies) {
  TempDir dir;
  ScopedEnv home("PXK_HOME", dir.path().string());
  EXPECT_EQ(latest_log(), std::nullopt);  // no logs folder
  fs::create_directories(logs_dir());
  write(logs_dir() / "a.txt", "");
  write(logs_dir() / "b.LOG", "");
  write(logs_dir() / ".log", "");
  EXPECT_EQ(latest_log(), std::nullopt);

  const auto t0 = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const char* name : {"old.log", "x.log", "y.log", "serve.log"}) write(logs_dir() / name, "");
  fs::last_write_time(logs_dir() / "old.log", t0 - std::chrono::minutes(5));
  fs::last_write_time(logs_dir() / "x.log", t0);
  fs::last_write_time(logs_dir() / "y.log", t0);
  fs::last_write_time(logs_dir() / "serve.log", t0 - std::chrono::minutes(1));
  // x and y tie: the one the listing gives last wins.
  std::string last_listed;
  for (const auto& e : fs::directory_iterator(logs_dir())) {
    const std::string n = e.path().filename().string();
    if (n == "x.log" || n == "y.log") last_listed = n;
  }
  EXPECT_EQ(latest_log(), logs_dir() / last_listed);
}

TEST(TailLines, Table) {
  TempDir dir;
  std::string hundred;
  for (int i = 1; i <= 100; ++i) hundred += "line " + std::to_string(i) + "\n";
  std::string expected;
  for (int i = 41; i <= 100; ++i) {
    if (i > 41) expected += '\n';
    expected.append("line ").append(std::to_string(i));
  }
  struct Case {
    std::string content;
    size_t n;
    std::string expected;
  };
  const Case cases[] = {
      {hundred, 60, expected},
      {hundred.substr(0, hundred.size() - 1), 60, expected},  // no final line feed
      {"a\r\nb\r\nc", 2, "b\nc"},
      {"a\n\n", 5, "a\n"},  // a letter, then an empty line
      {"a\rb\n", 5, "a\rb"},
      {"x\n", 0, ""},
      {"", 3, ""},
      {"ok\nbad \xff byte\n", 5, "ok\nbad \xEF\xBF\xBD byte"},  // lossy, not ""
  };
  for (const auto& c : cases) {
    write(dir.path() / "f", c.content);
    EXPECT_EQ(tail_lines(dir.path() / "f", c.n), c.expected) << c.content;
  }
  EXPECT_EQ(tail_lines(dir.path() / "missing", 3), "");
}

TEST(TailLines, ReadsOnlyTheEndOfALargeFile) {
  TempDir dir;
  // A 20 MiB file: only its end is read, and the lines there are whole.
  std::string big(20'000'000, 'x');
  for (size_t i = 99; i < big.size(); i += 100) big[i] = '\n';
  big += "tail 1\r\ntail 2\n";
  write(dir.path() / "big", big);
  EXPECT_EQ(tail_lines(dir.path() / "big", 3), std::string(99, 'x') + "\ntail 1\ntail 2");
  // One line longer than the read limit: what was read of it is kept.
  const std::string huge = std::string(kTailReadLimit + 10, 'y') + "\nend";
  write(dir.path() / "huge", huge);
  const std::string got = tail_lines(dir.path() / "huge", 2);
  EXPECT_EQ(got, std::string(kTailReadLimit - 4, 'y') + "\nend");
}

}  // namespace
}  // namespace pxk::paths
