// The file helpers on Windows: UTF-16 paths, replacing a file that others hold open, and what is
// refused.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "common/error.hpp"
#include "common/os/executable.hpp"
#include "common/os/fsutil.hpp"
#include "common/path_text.hpp"
#include "common/process/process.hpp"
#include "support/error_of.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"

namespace pxk::os {
namespace {

namespace fs = std::filesystem;
using pxk::testing::names_in;
using pxk::testing::error_of;
using pxk::testing::eventually;
using pxk::testing::text_or_error;

TEST(WriteAtomic, ReplacesANonAsciiFile) {
  testing::TempDir dir;
  const fs::path target = dir.path() / path_from_utf8("状态 ü.json");
  write_atomic(target, "one");
  EXPECT_EQ(read_file(target), "one");
  write_atomic(target, "two", {.user_only = true});
  EXPECT_EQ(read_utf8(target), "two");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"状态 ü.json"});
}

TEST(WriteAtomic, RealRenameFailureCleansUp) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "busy";
  fs::create_directories(target / "inside");
  const Error e = error_of([&] { write_atomic(target, "x"); });
  EXPECT_EQ(e.message(), "写入 " + path_text(target));
  EXPECT_EQ(e.causes(), std::vector<std::string>{system_message(ERROR_ACCESS_DENIED)});
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"busy"});
}

// The temporary file of a writer that has ended is removed by the next write of the target; that
// of a live writer (this process) and that of another target are kept.
TEST(WriteAtomic, RemovesWhatAnEndedWriterLeft) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "state.json";
  testing::ScopedEnv exit_at_once("PXK_PROBE_EXIT", "0");
  const fs::path probe =
      fs::path(PXK_FAKES_BIN_DIR) / ("process_probe" + std::string(executable_suffix()));
  const uint32_t ended = process::spawn_detached(probe, {}, dir.path(), {}, dir.path() / "p.log");
  ASSERT_TRUE(eventually([&] { return !process::identity(ended); }));
  const std::string dead = ".state.json.tmp-" + std::to_string(ended) + "-0-1";
  const std::string live = ".state.json.tmp-" + std::to_string(process::current_pid()) + "-99-1";
  const std::string other = ".settings.json.tmp-" + std::to_string(ended) + "-0-1";
  for (const auto& n : {dead, live, other}) std::ofstream(dir.path() / n) << "x";
  write_atomic(target, "new");
  std::vector<std::string> kept{other, live, "p.log", "state.json"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names_in(dir.path()), kept);
}

TEST(WriteNew, NeverReplacesAnything) {
  testing::TempDir dir;
  const fs::path target = dir.path() / path_from_utf8("配置.bad");
  EXPECT_TRUE(write_new(target, "first"));
  EXPECT_FALSE(write_new(target, "second"));
  EXPECT_EQ(read_file(target), "first");
  EXPECT_EQ(keep_bad_copy(target, "first"), fs::path(target) += ".bad");
  EXPECT_EQ(keep_bad_copy(target, "other"), fs::path(target) += ".bad.2");
}

// A device is refused at once; a missing file or folder is named in the system's words.
TEST(ReadFile, DevicesAreRefusedAndWhatIsMissingNamed) {
  testing::TempDir dir;
  struct Case {
    fs::path path;
    std::string error;
  };
  const Case cases[] = {
      {"NUL", "不是普通文件"},
      {dir.path() / "missing", system_message(ERROR_FILE_NOT_FOUND)},
      {dir.path() / "no" / "such", system_message(ERROR_PATH_NOT_FOUND)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(path_text(c.path));
    EXPECT_EQ(text_or_error([&] { return read_file(c.path); }), c.error);
  }
}

TEST(CreateDirs, MakesEveryMissingNonAsciiParent) {
  testing::TempDir dir;
  const fs::path deep = dir.path() / path_from_utf8("数据") / "b c" / path_from_utf8("ü");
  create_dirs(deep, true);
  EXPECT_TRUE(fs::is_directory(deep));
  create_dirs(deep, true);  // existing: no error
  std::ofstream(dir.path() / "file") << "x";
  EXPECT_EQ(error_of([&] { create_dirs(dir.path() / "file" / "sub"); }).joined(),
            system_message(ERROR_ALREADY_EXISTS));
}

}  // namespace
}  // namespace pxk::os
