/*
 * Pins the checks on names, repository paths and executables used in deployment, and the error
 * built when a service does not come up. The name and path tests work on strings alone, while the
 * log and program tests build real files in a temporary folder of their own. Refusals that throw
 * are compared as whole joined messages, so both the wording and the quoted input are fixed here.
 * Order matters in the program tests: the tree is built first, and a link or a permission added
 * later changes the outcome.
 */
#include "core/deploy/support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "common/error.hpp"
#include "support/config.hpp"
#include "support/error_of.hpp"
#include "support/scoped_env.hpp"
#include "support/system.hpp"

namespace pxk::deploy {
namespace {

namespace fs = std::filesystem;

TEST(RequireFileName, OnlyOnePlainComponent) {
  for (const std::string ok : {"2026.47.1", "b9821", "vulkan", "model-Q4_K_M.gguf", "..a", "a.."}) {
    EXPECT_NO_THROW(require_file_name("版本", ok)) << ok;
  }
  // The last entry holds a NUL byte. The explicit length of 3 keeps it, since building the string
  // from the bare literal would stop at the NUL and leave the valid name "a".
  const std::vector<std::string> bads = {"",    ".",    "..",  "../x",
                                         "a/b", "a\\b", "C:x", std::string("a\0b", 3)};
  for (const std::string& bad : bads) {
    EXPECT_EQ(testing::error_of([&] { require_file_name("Quillox 版本", bad); }).joined(),
              "方案里的Quillox 版本不是单个文件名：" + bad);
  }
}

TEST(RequireRepositoryPath, PlainComponentsSeparatedBySlashes) {
  // Only a component that is exactly "." or ".." is refused, so "..b" and "c.." pass as ordinary
  // names.
  const std::vector<std::pair<std::string, fs::path>> oks = {
      {"model.gguf", "model.gguf"},
      {"Q4_K_M/model.gguf", fs::path("Q4_K_M") / "model.gguf"},
      {"a/..b/c..", fs::path("a") / "..b" / "c.."},
  };
  for (const auto& [text, path] : oks) {
    EXPECT_EQ(require_repository_path("模型文件名", text), path) << text;
  }
  const std::vector<std::string> bads = {"",     "/x",    "x/",    "a//b",
                                         "./x",  "a/./b", "../x",  "a/../b",
                                         "a\\b", "C:/x",  "a/C:x", std::string("a/\0b", 4)};
  for (const std::string& bad : bads) {
    EXPECT_EQ(testing::error_of([&] { require_repository_path("模型文件名", bad); }).joined(),
              "方案里的模型文件名不是仓库里的相对路径：" + bad);
  }
}

TEST(NotUp, TheWaitErrorThenTheLastLinesOfTheLogEscaped) {
  testing::TempDir dir;
  const fs::path log = dir.path() / "server.log";
  // Seven lines go in and the last five come out, so "one" and "two" are dropped. The carriage
  // return after "three" disappears, the escape byte and the tab come back as the visible texts
  // \x1b and \t, and the final newline adds no empty line.
  std::ofstream(log, std::ios::binary) << "one\ntwo\nthree\r\nfour \x1b[2J\nfive\tx\nsix\nseven\n";
  const Error wait("60 秒内服务未就绪：http://127.0.0.1:1/live");

  const Error e = not_up("本地服务没有起来，日志：" + log.string(), wait, log);
  EXPECT_EQ(e.message(), "本地服务没有起来，日志：" + log.string());
  EXPECT_EQ(e.causes(),
            (std::vector<std::string>{"60 秒内服务未就绪：http://127.0.0.1:1/live",
                                      "日志末尾：\nthree\nfour \\x1b[2J\nfive\\tx\nsix\nseven"}));

  // Nothing to show: an empty or missing log, or a wait the caller cancelled.
  std::ofstream(dir.path() / "empty.log");
  for (const fs::path& nothing : {dir.path() / "empty.log", dir.path() / "missing.log"}) {
    EXPECT_EQ(not_up("m", wait, nothing).joined(), "m: " + wait.joined());
  }
  // The same log gave five lines above. A cancelled wait leaves them out and the result still
  // answers is_cancelled(), so callers can tell it from a failed start.
  const Error cancelled = not_up("m", Error::cancelled(), log);
  EXPECT_TRUE(cancelled.is_cancelled());
  EXPECT_EQ(cancelled.joined(), "m: request cancelled");
}

TEST(UnpackFolder, WholeNamePlusTmp) {
  // The suffix goes after the whole name. Replacing the extension instead would turn 2026.47.1
  // into 2026.47.tmp, which 2026.47.2 would share.
  EXPECT_EQ(unpack_folder("/h/quillox/2026.47.1"), fs::path("/h/quillox/2026.47.1.tmp"));
  EXPECT_EQ(unpack_folder("/h/llamacpp/b1/vulkan"), fs::path("/h/llamacpp/b1/vulkan.tmp"));
}

TEST(IsProgramUnder, NameAndPlace) {
  testing::TempDir dir;
  const Config config = testing::test_config(dir.path());
  const fs::path root = dir.path() / "quillox";
  fs::create_directories(root / "1.0");
  std::ofstream(root / "1.0" / "quilloxd") << "x";
  const auto under = [&](const fs::path& exe, const fs::path& folder) {
    return is_program_under(config, exe.string(), folder, "quilloxd");
  };
  EXPECT_TRUE(under(root / "1.0" / "quilloxd", root));
  EXPECT_FALSE(is_program_under(config, (root / "1.0" / "other").string(), root, "quilloxd"));
  EXPECT_FALSE(under(dir.path() / "quilloxd", root));
  // As text this path begins with the root, but ".." leads back out of it, so comparing prefixes
  // alone would accept it.
  EXPECT_FALSE(under(root / ".." / "quilloxd", root));
  EXPECT_FALSE(is_program_under(config, "", root, "quilloxd"));
  // The link case comes last because GTEST_SKIP leaves the test here; the expectations above have
  // already run on platforms without links.
  if (!testing::make_symlink(root, dir.path() / "link", true)) GTEST_SKIP() << testing::kNoSymlinks;
  EXPECT_TRUE(under(root / "1.0" / "quilloxd", dir.path() / "link"));
}

// A program is ours only when every folder between the data home and it is a private one: a
// folder others may write to, or a framework folder that leads outside the home, makes it no
// program of ours however its path compares.
TEST(IsProgramUnder, OnlyThroughPrivateFolders) {
  testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  const Config config = testing::test_config(home);
  fs::create_directories(home / "quillox" / "shared");
  std::ofstream(home / "quillox" / "shared" / "quilloxd") << "x";
  // Asserted, because if the folder stayed private the refusal expected below would have no cause.
  ASSERT_TRUE(testing::let_write(home / "quillox" / "shared", testing::Others::everyone));
  EXPECT_FALSE(is_program_under(config, (home / "quillox" / "shared" / "quilloxd").string(),
                                home / "quillox", "quilloxd"));

  fs::create_directories(dir.path() / "outside" / "1.0");
  std::ofstream(dir.path() / "outside" / "1.0" / "quilloxd") << "x";
  // The link makes the outside folder reachable as home/llamacpp. With both sides resolved the
  // program does lie under that folder, so it is the way through the link that has to refuse it.
  if (!testing::make_symlink(dir.path() / "outside", home / "llamacpp", true)) {
    GTEST_SKIP() << testing::kNoSymlinks;
  }
  // What a process there reports as its executable: the path with the link resolved.
  EXPECT_FALSE(is_program_under(config, (dir.path() / "outside" / "1.0" / "quilloxd").string(),
                                home / "llamacpp", "quilloxd"));
  EXPECT_FALSE(runs_from_private_folders(config, dir.path() / "outside" / "1.0" / "quilloxd"));
}

TEST(CheckProgram, RefusesALinkAndAFolderThatIsNotPrivate) {
  testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  const Config config = testing::test_config(home);
  const fs::path install = home / "llamacpp" / "b1" / "cpu";
  fs::create_directories(install);
  std::ofstream(install / "llama-server") << "x";
  // The accepted case comes first: the same path is refused at the end, when only the permissions
  // of a parent have changed.
  EXPECT_NO_THROW(check_program(config, install / "llama-server"));

  // A plain condition rather than a skip, so the permission check below still runs where links
  // cannot be made.
  if (testing::make_symlink(install / "llama-server", install / "linked")) {
    EXPECT_EQ(testing::error_of([&] { check_program(config, install / "linked"); }).joined(),
              "启动失败：" + (install / "linked").string() + ": 是链接，不会跟随");
  }

  // The opened folder is the parent of the install folder, and the error names that parent.
  // Checking only the folder that holds the program would miss it.
  ASSERT_TRUE(testing::let_write(home / "llamacpp" / "b1", testing::Others::everyone));
  EXPECT_EQ(testing::error_of([&] { check_program(config, install / "llama-server"); }).joined(),
            (home / "llamacpp" / "b1").string() + " 不是当前用户独占的文件夹");
}

}  // namespace
}  // namespace pxk::deploy
