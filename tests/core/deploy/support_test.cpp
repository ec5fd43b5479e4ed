#include "core/deploy/support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "common/error.hpp"
#include "support/scoped_env.hpp"

namespace pxk::deploy {
namespace {

namespace fs = std::filesystem;

TEST(RequireFileName, OnlyOnePlainComponent) {
  for (const std::string ok : {"2026.47.1", "b9821", "vulkan", "model-Q4_K_M.gguf", "..a", "a.."}) {
    EXPECT_NO_THROW(require_file_name("版本", ok)) << ok;
  }
  const std::vector<std::string> bads = {"",    ".",   "..", "../x", "a/b", "a\\b", "C:x",
                                         std::string("a\0b", 3)};
  for (const std::string& bad : bads) {
    try {
      require_file_name("Quillox 版本", bad);
      ADD_FAILURE() << bad << " passed";
    } catch (const Error& e) {
      EXPECT_EQ(e.joined(), "方案里的Quillox 版本不是单个文件名：" + bad);
    }
  }
}

TEST(UnpackFolder, WholeNamePlusTmp) {
  EXPECT_EQ(unpack_folder("/h/quillox/2026.47.1"), fs::path("/h/quillox/2026.47.1.tmp"));
  EXPECT_EQ(unpack_folder("/h/llamacpp/b1/vulkan"), fs::path("/h/llamacpp/b1/vulkan.tmp"));
}

TEST(IsProgramUnder, NameAndPlace) {
  testing::TempDir dir;
  const fs::path root = dir.path() / "quillox";
  fs::create_directories(root / "1.0");
  std::ofstream(root / "1.0" / "quilloxd") << "x";
  fs::create_symlink(root, dir.path() / "link");
  EXPECT_TRUE(is_program_under((root / "1.0" / "quilloxd").string(), root, "quilloxd"));
  EXPECT_TRUE(is_program_under((root / "1.0" / "quilloxd").string(), dir.path() / "link", "quilloxd"));
  EXPECT_FALSE(is_program_under((root / "1.0" / "other").string(), root, "quilloxd"));
  EXPECT_FALSE(is_program_under((dir.path() / "quilloxd").string(), root, "quilloxd"));
  EXPECT_FALSE(is_program_under((root / ".." / "quilloxd").string(), root, "quilloxd"));
  EXPECT_FALSE(is_program_under("", root, "quilloxd"));
}

}  // namespace
}  // namespace pxk::deploy
