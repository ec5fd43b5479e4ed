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

TEST(Text, ControlCharactersAreShownEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain 中文 C:\\models\\x.gguf\n", "plain 中文 C:\\models\\x.gguf\n"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},          // colour sequence
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},              // window title, BEL
      {"done 100%\rfake line", "done 100%\\rfake line"},        // CR rewrites the line
      {"a\r\nb\tc", "a\\r\nb\\tc"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x01\x08\x0b\x0c\x1f", "\\x01\\x08\\x0b\\x0c\\x1f"},
      {"x\x7fy", "x\\x7fy"},                                  // DEL
      {"\xC2\x80\xC2\x9B" "2J\xC2\x9F", "\\u{80}\\u{9b}2J\\u{9f}"},  // C1 controls (CSI)
      {"\xC2\xA0\xC2\x85", "\xC2\xA0\\u{85}"},                // NBSP stays, NEL is C1
      {"a\xFF" "b", "a\\xffb"},                                // invalid UTF-8, byte by byte
      {"\xE4\xB8", "\\xe4\\xb8"},                               // truncated sequence
      {"\xC0\x9B", "\\xc0\\x9b"},                               // overlong C1 is not one
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escape_controls(in), out) << out;
}

// One text in the three forms: the console's default, running text to read (an answer, a log
// line), and a command shown for consent, which hides nothing that will run.
TEST(Text, EachFormShowsWhatItMayAndEscapesTheRest) {
  struct Case {
    std::string in, strict, prose, command;
  };
  const std::string overridden = "\u202etxt.exe\u202c";
  const std::string invisible = "a\u200bb\u200c\u200d\u200e\u200f\u2060\u2066\u2069\ufeff";
  const std::string neighbours = "\u200a\u2010\u2029\u202f\u205f\u206a\ufefe";
  const Case cases[] = {
      {"a\tb\r\nc\n", "a\\tb\\r\nc\n", "a\tb\r\nc\n", "a\\tb\\r\nc\n"},
      {"100%\rfake", "100%\\rfake", "100%\\rfake", "100%\\rfake"},  // a lone CR rewrites the line
      {"end\r", "end\\r", "end\\r", "end\\r"},
      {"\r\r\n", "\\r\\r\n", "\\r\r\n", "\\r\\r\n"},
      {"\x1b[2J\x07\x7f", "\\x1b[2J\\x07\\x7f", "\\x1b[2J\\x07\\x7f", "\\x1b[2J\\x07\\x7f"},
      {"\xC2\x9B" "2J", "\\u{9b}2J", "\\u{9b}2J", "\\u{9b}2J"},
      {overridden, overridden, overridden, "\\u{202e}txt.exe\\u{202c}"},
      {invisible, invisible, invisible,
       "a\\u{200b}b\\u{200c}\\u{200d}\\u{200e}\\u{200f}\\u{2060}\\u{2066}\\u{2069}\\u{feff}"},
      {neighbours, neighbours, neighbours, neighbours},
      {"a\xFF", "a\\xff", "a\\xff", "a\\xff"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_controls(c.in, Shown::strict), c.strict) << c.strict;
    EXPECT_EQ(escape_controls(c.in, Shown::prose), c.prose) << c.strict;
    EXPECT_EQ(escape_controls(c.in, Shown::command), c.command) << c.strict;
    // What the strict and command forms give passes every form unchanged.
    for (const Shown form : {Shown::strict, Shown::prose, Shown::command}) {
      EXPECT_EQ(escape_controls(c.command, form), c.command) << c.strict;
      EXPECT_EQ(escape_controls(c.strict, form), form == Shown::command ? c.command : c.strict)
          << c.strict;
    }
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
  EXPECT_EQ(tail_bytes("中文", 4), "文");
  EXPECT_EQ(tail_bytes("中文", 3), "文");
  EXPECT_EQ(tail_bytes("中文", 2), "");
  EXPECT_EQ(tail_bytes("abc", 5), "abc");
  EXPECT_EQ(char_count("中文abc"), 5u);
}

TEST(Text, WhiteSpaceLengthOfOneCharacter) {
  const std::string s = "a \xE3\x80\x80\xC2\x85\xE2\x80\x8B\xFF";
  EXPECT_EQ(white_space_length(s, 0), 0u);   // a
  EXPECT_EQ(white_space_length(s, 1), 1u);   // space
  EXPECT_EQ(white_space_length(s, 2), 3u);   // ideographic space
  EXPECT_EQ(white_space_length(s, 5), 2u);   // next line
  EXPECT_EQ(white_space_length(s, 7), 0u);   // zero-width space is no white space
  EXPECT_EQ(white_space_length(s, 10), 0u);  // an invalid byte
  EXPECT_EQ(white_space_length(s, 11), 0u);  // the end
}

TEST(Text, AsciiCaseFoldingLeavesOtherBytesAlone) {
  EXPECT_EQ(ascii_lower("ÄBc中"), "Äbc中");
  EXPECT_EQ(ascii_upper("abC"), "ABC");
  EXPECT_TRUE(ascii_iequals("HTTPS", "https"));
  EXPECT_FALSE(ascii_iequals("https", "http"));
  EXPECT_TRUE(starts_with_ascii_ci("HTTPS://x", "https://"));
}

TEST(Text, UnicodeLowerCase) {
  const std::pair<std::string, std::string> cases[] = {
      {"User.Name@Example.ORG", "user.name@example.org"},
      {"ÄÖÜ ÀÞ × ß", "äöü àþ × ß"},   // Latin-1: × has no case, ß is lower already
      {"ĀāĂ Ǆ ǅ", "āāă ǆ ǆ"},          // alternating pairs; the title-case digraph
      {"ΑΒΓ ΣΑΣ", "αβγ σασ"},          // no final-sigma rule
      {"ДЖЁ Ա", "джё ա"},              // Cyrillic, Armenian
      {"İ", "i\xCC\x87"},               // one character becomes two
      {"ＡＢ 𐐀", "ａｂ 𐐨"},           // fullwidth, Deseret (four-byte)
      {"中文 123", "中文 123"},
      {"A\xFF" "B", "a\xFF" "b"},      // invalid bytes kept
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(to_lower(in), out) << in;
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

TEST(Text, SplitLines) {
  using Lines = std::vector<std::string>;
  const std::vector<std::pair<std::string, Lines>> cases = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"\n\n", {"", ""}},
      {"a\rb\r", {"a\rb\r"}},  // a carriage return counts only before a line feed
  };
  for (const auto& [in, lines] : cases) EXPECT_EQ(split_lines(in), lines) << in;
}

TEST(Text, ReplacesEveryOccurrenceWithoutSearchingWhatWasPutIn) {
  struct Case {
    std::string text, from, to, out;
  } cases[] = {
      {"https://hf.co/a https://hf.co/b", "://hf.co/", "://m.cn/", "https://m.cn/a https://m.cn/b"},
      {"aa", "a", "aa", "aaaa"},  // the replacement holds the pattern: no endless loop
      {"abc", "", "x", "abc"},    // an empty pattern changes nothing
      {"abc", "b", "", "ac"},
      {"", "a", "b", ""},
  };
  for (Case& c : cases) {
    replace_all(c.text, c.from, c.to);
    EXPECT_EQ(c.text, c.out) << c.from;
  }
}

TEST(Text, AsciiBlank) {
  EXPECT_TRUE(is_ascii_blank(""));
  EXPECT_TRUE(is_ascii_blank(" \t\n\f\r"));
  EXPECT_FALSE(is_ascii_blank(" a "));
  EXPECT_FALSE(is_ascii_blank("\v"));
  EXPECT_FALSE(is_ascii_blank("\xE3\x80\x80"));  // ideographic space is Unicode white space only
}

TEST(Text, HexDigits) {
  const std::pair<char, int> digits[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10},
                                         {'F', 15}, {'g', -1}, {'G', -1}, {' ', -1}, {'x', -1}};
  for (const auto& [c, value] : digits) EXPECT_EQ(hex_digit(c), value) << c;

  using N = std::optional<uint64_t>;
  const std::pair<std::string, N> numbers[] = {
      {"1f7B", 0x1f7b},
      {"0100007F", 0x0100007f},
      {"ffffffffffffffff", UINT64_MAX},
      {"10000000000000000", std::nullopt},  // beyond 64 bits
      {"", std::nullopt},
      {"0x10", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
  };
  for (const auto& [in, out] : numbers) EXPECT_EQ(parse_hex(in), out) << in;
}

TEST(Text, DecimalWithinTheCallersBounds) {
  using N = std::optional<uint64_t>;
  struct Case {
    std::string digits;
    uint64_t min, max;
    N out;
  } cases[] = {
      {"0", 0, 65535, 0},
      {"65535", 0, 65535, 65535},
      {"65536", 0, 65535, std::nullopt},
      {"013405", 0, 65535, 13405},  // leading zeros are decimal, not octal
      {"0", 1, 65535, std::nullopt},
      {"1", 1, 65535, 1},
      {"", 0, 65535, std::nullopt},
      {"+5", 0, 65535, std::nullopt},
      {" 5", 0, 65535, std::nullopt},
      {"5 ", 0, 65535, std::nullopt},
      {"-1", 0, 65535, std::nullopt},
      {"0x10", 0, 65535, std::nullopt},
      {"18446744073709551615", 0, UINT64_MAX, UINT64_MAX},
      {"18446744073709551616", 0, UINT64_MAX, std::nullopt},
      {"99999999999999999999999", 0, 65535, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_decimal(c.digits, c.min, c.max), c.out) << c.digits;
}

}  // namespace
}  // namespace pxk::text
