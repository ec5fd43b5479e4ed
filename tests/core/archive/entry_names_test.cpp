/*
 * Checks how archive entry names are split into components, which names stay inside the target
 * folder, which components Windows can't store as plain files, and how dot components are
 * resolved.
 */
#include "core/archive/entry_names.hpp"

#include <gtest/gtest.h>

namespace pxk::archive {
namespace {

using V = std::vector<std::string>;

TEST(EntryNames, Components) {
  // A drive, a root and a server share are components of their own, and "." survives only at the
  // front.
  const std::vector<std::pair<std::string, V>> cases = {
      {"a/b\\c", {"a", "b", "c"}},
      {"a//b/", {"a", "b"}},
      {"./a/./b", {".", "a", "b"}},
      {"a/../b", {"a", "..", "b"}},
      {"/a", {"/", "a"}},
      {"\\a", {"\\", "a"}},
      {"C:\\a", {"C:", "\\", "a"}},
      {"C:a", {"C:", "a"}},
      {"\\\\server\\share\\a", {"\\\\server\\share", "\\", "a"}},
      {"", {}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(path_components(in), out) << in;
}

TEST(EntryNames, Enclosed) {
  // Depth may return to zero but not pass below it: "a/../b" goes 1, 0, 1, while "a/../../b"
  // reaches -1.
  for (const std::string ok : {"a", "a/b", "a/../b", "./a", "a/./b/..", "a..b", "...", "dir/"})
    EXPECT_EQ(enclosed_name(ok), ok);
  for (const std::string& bad : {std::string("../b"), std::string("/b"), std::string("\\b"),
                                std::string("C:b"), std::string("C:\\b"), std::string("a/../../b"),
                                std::string(".."), std::string("\\\\srv\\s\\b"), std::string("a\0b", 3)})
    EXPECT_EQ(enclosed_name(bad), std::nullopt) << bad;
}

TEST(EntryNames, WindowsUnsafeComponents) {
  // Letter case, extensions and a trailing space or dot don't hide a device name.
  for (const char* bad : {"CON", "con", "Aux.txt", "NUL.tar.gz", "com1", "LPT9", "nul ", "CON.", "a:b", "file.txt:ads"})
    EXPECT_TRUE(is_windows_unsafe_component(bad)) << bad;
  for (const char* ok : {"CONFIG", "console.txt", "COM0", "COM10", "LPT", "nul_", "a.b", "server.exe"})
    EXPECT_FALSE(is_windows_unsafe_component(ok)) << ok;
}

TEST(EntryNames, Resolve) {
  EXPECT_EQ(resolve_components({"a", "..", "b"}), (V{"b"}));
  EXPECT_EQ(resolve_components({".", "a", "."}), (V{"a"}));
  // An empty list is a valid result, unlike nullopt for climbing out.
  EXPECT_EQ(resolve_components({"a", ".."}), V{});
  EXPECT_EQ(resolve_components({"..", "x"}), std::nullopt);
}

}  // namespace
}  // namespace pxk::archive
