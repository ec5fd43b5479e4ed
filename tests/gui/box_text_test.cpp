// The fallback error box's line breaking: where a line may break in Chinese, English and paths,
// and what never changes.

#include "gui/box_text.hpp"

#include <gtest/gtest.h>

namespace pxk::gui {
namespace {

TEST(BoxText, LinesBreakAtSpacesOrBesideWideCharactersAndFitTheColumns) {
  const struct {
    const char* text;
    size_t columns;
    const char* want;
  } cases[] = {
      {"short", 10, "short"},
      {"", 10, ""},
      {"one two three", 7, "one two\nthree"},
      {"one  two", 4, "one \ntwo"},
      // Each ideograph is two columns; a line may break between two of them.
      {"本地服务没有启动", 6, "本地服\n务没有\n启动"},
      // A closing mark stays with what it closes.
      {"启动失败：原因", 8, "启动失\n败：原因"},
      {"失败：/home/a/pxk: No such file", 20, "失败：/home/a/pxk:\nNo such file"},
      {"失败：/home/a/pxk: No", 12, "失败：\n/home/a/pxk:\nNo"},
      // A word wider than a line is cut where the line is full.
      {"/very/long/path/without/spaces", 10, "/very/long\n/path/with\nout/spaces"},
      // The text's own line feeds stay; each line is broken on its own.
      {"a b\n\nc d e", 3, "a b\n\nc d\ne"},
      {"宽", 1, "宽"},
      // An invalid byte is one column and stays as it is.
      {"ab\xff"
       "cd",
       3, "ab\xff\ncd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wrap_box_text(c.text, c.columns), c.want) << c.text << " / " << c.columns;
  }
}

TEST(BoxText, TheLauncherFailureFitsInLinesOfSixtyFourColumns) {
  const std::string text =
      "Pexara Deploy Helper 启动失败：启动失败：/home/user/apps/pxk/build/release/pxk: No such "
      "file "
      "or directory (os error 2)";
  EXPECT_EQ(wrap_box_text(text, 64),
            "Pexara Deploy Helper 启动失败：启动失败：\n"
            "/home/user/apps/pxk/build/release/pxk: No such file or directory\n"
            "(os error 2)");
}

TEST(BoxText, ColumnWidths) {
  for (const char32_t wide : {U'启', U'ア', U'한', U'：', U'，', U'　', U'\U00020000'}) {
    EXPECT_EQ(column_width(wide), 2u) << static_cast<uint32_t>(wide);
  }
  for (const char32_t narrow : {U'a', U' ', U'é', U'—', U'“', U'\u202e', U'\uFFFD'}) {
    EXPECT_EQ(column_width(narrow), 1u) << static_cast<uint32_t>(narrow);
  }
}

}  // namespace
}  // namespace pxk::gui
