/*
 * Checks where the data folders lie, how they are created and verified, how the newest log is
 * found and how the end of a file is read. The path functions only join names onto the configured
 * home; ensure_home and ensure_folder touch the disk and refuse a home that is not private. Tests
 * that need files work inside their own TempDir.
 */
#include "core/paths.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "common/error.hpp"
#include "common/os/fsutil.hpp"
#include "support/config.hpp"
#include "support/scoped_env.hpp"
#include "support/system.hpp"

namespace pxk::paths {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Binary mode keeps "\r\n" and odd bytes exactly as given. The temporary stream closes at the end
// of the statement, so the file is complete on return.
void write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// The origin matters to ensure_home, so tests can mark the home as coming from the temporary
// folder.
Config config_with_home(const fs::path& home, data_home::Origin origin = data_home::Origin::env) {
  Config c = testing::test_config(home);
  c.data_home.origin = origin;
  return c;
}

TEST(Paths, FoldersUnderTheHome) {
  const Config c = config_with_home("/h");
  EXPECT_EQ(home_dir(c), "/h");
  EXPECT_EQ(quillox_dir(c, "2026.47.1"), "/h/quillox/2026.47.1");
  EXPECT_EQ(llamacpp_dir(c, "b12109", "cpu"), "/h/llamacpp/b12109/cpu");
  EXPECT_EQ(quillox_models_dir(c), "/h/models/quillox");
  EXPECT_EQ(gguf_dir(c), "/h/models/gguf");
  EXPECT_EQ(logs_dir(c), "/h/logs");
  EXPECT_EQ(cache_dir(c), "/h/cache");
#ifdef _WIN32
  EXPECT_EQ(exe_name("llama-server"), "llama-server.exe");
#else
  EXPECT_EQ(exe_name("llama-server"), "llama-server");
#endif
}

TEST(Paths, EmptyHomeMakesRelativePaths) {
  const Config c = config_with_home("");
  EXPECT_EQ(home_dir(c), "");
  EXPECT_EQ(logs_dir(c), "logs");
  EXPECT_EQ(home_dir(c) / "state.json", "state.json");
}

TEST(Paths, EnsureHomeCreatesUserOnly) {
  TempDir dir;
  const Config c = config_with_home(dir.path() / "a" / "home");
  EXPECT_EQ(ensure_home(c), dir.path() / "a" / "home");
  // The mode is compared only where posix_mode returns one.
  if (const auto mode = testing::posix_mode((dir.path() / "a" / "home"))) {
    EXPECT_EQ(*mode, 0700u);
  }
  // A second call must accept the folder made by the first.
  EXPECT_EQ(ensure_home(c), dir.path() / "a" / "home");
}

TEST(Paths, EnsureHomeInTheTemporaryFolderChecksIt) {
  TempDir dir;
  const Config c = config_with_home(dir.path() / "PexaraLocalHelper", data_home::Origin::temp);
  // A link already sits where the home should be, so ensure_home must throw rather than use its
  // target.
  if (!testing::make_symlink(dir.path().root_path(), dir.path() / "PexaraLocalHelper", true)) {
    GTEST_SKIP() << testing::kNoSymlinks;
  }
  EXPECT_THROW(ensure_home(c), Error);
  // Removes the link itself, not the folder it points to.
  fs::remove(dir.path() / "PexaraLocalHelper");
  EXPECT_EQ(ensure_home(c), dir.path() / "PexaraLocalHelper");
}

TEST(Paths, FoldersOfTheHomeAreMadeAndCheckedOnTheWay) {
  TempDir dir;
  const fs::path home = dir.path() / "home";
  const Config c = config_with_home(home);
  EXPECT_FALSE(check_home(c));  // nothing there yet: nothing to refuse
  EXPECT_EQ(ensure_folder(c, home / "models" / "gguf"), home / "models" / "gguf");
  for (const fs::path& p : {home, home / "models", home / "models" / "gguf"}) {
    if (const auto mode = testing::posix_mode(p)) {
      EXPECT_EQ(*mode, 0700u) << p;
    }
  }
  EXPECT_TRUE(check_home(c));
  EXPECT_NO_THROW(check_folder(c, home / "models" / "gguf"));

  // A folder outside the home is only made, whatever lies above it.
  fs::create_directories(dir.path() / "shared");
  // Open permissions here would be refused inside the home.
  fs::permissions(dir.path() / "shared", fs::perms::all);
  EXPECT_NO_THROW(ensure_folder(c, dir.path() / "shared" / "x"));

  // Any of the home's own folders that is not private makes the whole home refused.
  if (!testing::make_symlink(dir.path() / "shared", home / "conversations", true)) {
    GTEST_SKIP() << testing::kNoSymlinks;
  }
  try {
    check_home(c);
    // Reached only if check_home did not throw; without it the test would pass silently.
    ADD_FAILURE() << "passed";
  } catch (const Error& e) {
    EXPECT_EQ(e.joined(), (home / "conversations").string() + " 不是当前用户独占的文件夹");
  }
  // The folder asked for is unrelated to the bad link, but the whole home is checked first, so
  // nothing gets created.
  EXPECT_THROW(ensure_folder(c, home / "logs"), Error);
  EXPECT_FALSE(fs::exists(home / "logs"));
}

TEST(LatestLog, NewestByTimeLastListedWinsTies) {
  TempDir dir;
  const Config c = config_with_home(dir.path());
  EXPECT_EQ(latest_log(c), std::nullopt);  // no logs folder
  const fs::path logs = logs_dir(c);
  fs::create_directories(logs);
  // None of these three counts as a log: another extension, an upper-case one, and a name that is
  // all dot-prefix and so has no extension. They also stay newer than the files dated below, so
  // accepting one would change the final result.
  write(logs / "a.txt", "");
  write(logs / "b.LOG", "");
  write(logs / ".log", "");
  EXPECT_EQ(latest_log(c), std::nullopt);

  const auto t0 = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const char* name : {"old.log", "x.log", "y.log", "serve.log"}) write(logs / name, "");
  fs::last_write_time(logs / "old.log", t0 - std::chrono::minutes(5));
  fs::last_write_time(logs / "x.log", t0);
  fs::last_write_time(logs / "y.log", t0);
  fs::last_write_time(logs / "serve.log", t0 - std::chrono::minutes(1));
  // x and y tie: the one the listing gives last wins.
  std::string last_listed;
  // Directory order is unspecified, so the expected winner is read from the listing instead of
  // being assumed.
  for (const auto& e : fs::directory_iterator(logs)) {
    const std::string n = e.path().filename().string();
    if (n == "x.log" || n == "y.log") last_listed = n;
  }
  EXPECT_EQ(latest_log(c), logs / last_listed);
}

TEST(TailLines, Table) {
  TempDir dir;
  std::string hundred;
  for (int i = 1; i <= 100; ++i) hundred += "line " + std::to_string(i) + "\n";
  std::string expected;
  // The last 60 of 100 lines are 41 to 100, joined without a final line feed.
  for (int i = 41; i <= 100; ++i) {
    if (i > 41) expected += '\n';
    expected.append("line ").append(std::to_string(i));
  }
  struct Case {
    std::string content;
    size_t n;
    std::string expected;
  };
  // A final line feed ends the last line and does not start another, so "a\n\n" is the lines "a"
  // and "", joined as "a\n". A carriage return is dropped only in front of a line feed.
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
  // Line feeds at 99, 199 and so on up to 19,999,999, the last byte, give lines of 99 letters and
  // let "tail 1" start a line of its own.
  for (size_t i = 99; i < big.size(); i += 100) big[i] = '\n';
  big += "tail 1\r\ntail 2\n";
  write(dir.path() / "big", big);
  EXPECT_EQ(tail_lines(dir.path() / "big", 3), std::string(99, 'x') + "\ntail 1\ntail 2");
  // One line longer than the read limit: what was read of it is kept.
  const std::string huge = std::string(kTailReadLimit + 10, 'y') + "\nend";
  write(dir.path() / "huge", huge);
  const std::string got = tail_lines(dir.path() / "huge", 2);
  // The file is kTailReadLimit + 14 bytes long, so reading the limit skips the first 14 letters:
  // of limit + 10, limit - 4 remain, followed by the four bytes of "\nend".
  EXPECT_EQ(got, std::string(kTailReadLimit - 4, 'y') + "\nend");
}

// One underscore replaces each character, not each byte: "日本" gives two and an emoji one. An
// invalid byte also gives one. Different ids can end up with the same name, since "a_b" stays as
// it is.
TEST(Paths, IdsBecomeFileNamesOfLettersDigitsAndHyphens) {
  const std::pair<std::string, std::string> cases[] = {
      {"ctx/1.a", "ctx_1_a"},
      {"ä-b", "_-b"},
      {"", ""},
      {"a_b", "a_b"},
      {"A-z09", "A-z09"},
      {"日本", "__"},
      {"😀x y", "_x_y"},
      {"..\\..", "_____"},
      {"a\x80"
       "b",
       "a_b"},
  };
  for (const auto& [id, safe] : cases) {
    EXPECT_EQ(file_safe_id(id), safe) << id;
  }
}

}  // namespace
}  // namespace pxk::paths
