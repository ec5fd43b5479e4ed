#include "common/text.hpp"

#include <gtest/gtest.h>

namespace pxk::text {
namespace {

TEST(Text, LossyDecodingReplacesMaximalInvalidSubparts) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "abc"},
      {"中文", "中文"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE4\xB8", "\xEF\xBF\xBD"},                    // truncated 3-byte sequence: one U+FFFD
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},        // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(lossy_utf8(in), out) << in;
    EXPECT_EQ(is_valid_utf8(in), in == out) << in;
  }
}

TEST(Text, TrimsUnicodeWhiteSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"  a b  ", "a b"},
      {"\t\r\n\v\fx", "x"},
      {"\xE3\x80\x80" "中" "\xC2\xA0", "中"},  // ideographic space, no-break space
      {"\xE2\x80\xA8x\xC2\x85", "x"},        // line separator, next line
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},    // zero-width space is not White_Space
      {"   ", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim(in), out) << in;
  EXPECT_EQ(trim_start("  a  "), "a  ");
  EXPECT_EQ(trim_end("  a  "), "  a");
  EXPECT_TRUE(is_blank(" \xE3\x80\x80 "));
}

TEST(Text, CutsAtCharacterBoundaries) {
  EXPECT_EQ(cut_chars("中文abc", 2), "中文");
  EXPECT_EQ(cut_chars("ab", 5), "ab");
  EXPECT_EQ(cut_chars("ab", 0), "");
  EXPECT_EQ(cut_bytes("中文", 4), "中");
  EXPECT_EQ(cut_bytes("中文", 6), "中文");
  EXPECT_EQ(cut_bytes("中文", 2), "");
  EXPECT_EQ(cut_bytes("abc", 2), "ab");
  EXPECT_EQ(char_count("中文abc"), 5u);
}

TEST(Text, AsciiCaseFoldingLeavesOtherBytesAlone) {
  EXPECT_EQ(ascii_lower("ÄBc中"), "Äbc中");
  EXPECT_EQ(ascii_upper("abC"), "ABC");
  EXPECT_TRUE(ascii_iequals("HTTPS", "https"));
  EXPECT_FALSE(ascii_iequals("https", "http"));
  EXPECT_TRUE(starts_with_ascii_ci("HTTPS://x", "https://"));
}

TEST(Text, NumbersInShortestFormWithoutExponent) {
  const std::pair<double, std::string> cases[] = {
      {16.0, "16"}, {12.5, "12.5"}, {0.1, "0.1"}, {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"}, {-3.25, "-3.25"}, {0.0, "0"}, {1.3, "1.3"}, {123456.789, "123456.789"},
  };
  for (const auto& [v, s] : cases) EXPECT_EQ(format_number(v), s) << v;
  EXPECT_EQ(format_number_with_fraction(4.0), "4.0");
  EXPECT_EQ(format_number_with_fraction(1e3), "1000.0");
  EXPECT_EQ(format_number_with_fraction(0.5), "0.5");
}

}  // namespace
}  // namespace pxk::text
