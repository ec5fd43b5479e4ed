/*
 * Walks byte strings as UTF-8 with a private scanner that judges the sequence at an index and a
 * decoder that turns an accepted sequence into a code point. The validating, repairing, escaping,
 * trimming and lower-casing code moves on by the length the scanner returned. The decoder checks
 * nothing itself, so a zero length has to be dealt with before it is called. Counting and cutting
 * look at continuation bytes alone and so rely on valid input. Trimming and cutting return views
 * into the caller's buffer, which must outlive them. The rest is ASCII and digit work, joining,
 * splitting and laying out numbers.
 */
#include "common/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "common/text_lower_table.hpp"

namespace pxk::text {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is invalid; `bad` then holds
// the length of the maximal invalid subpart to replace by one U+FFFD.
size_t sequence_length(std::string_view s, size_t i, size_t& bad) {
  // Read as unsigned because plain char may be signed, and a byte such as 0xC3 would then compare
  // as negative.
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  // At least 1, so a caller that skips `bad` bytes moves forward.
  bad = 1;
  if (c < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 are left out: they could only begin overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    // Only the second byte has a narrower range: below 0xA0 after 0xE0 would be overlong, above
    // 0x9F after 0xED a surrogate.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    // Likewise, below 0x90 after 0xF0 is overlong, and above 0x8F after 0xF4 exceeds U+10FFFF.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    // Text that ends inside a sequence is invalid; `bad` already counts the bytes accepted so far.
    if (i + k >= s.size()) return 0;
    const unsigned char d = b(i + k);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (d < l || d > h) return 0;
    // For E2 82 41 the first pass sets `bad` to 2 and the second fails, so 41 is left to be judged
    // as a character of its own.
    bad = k + 1;
  }
  return need + 1;
}

// `len` must be the nonzero result of sequence_length for the same index. E2 82 AC gives 0x2000 |
// 0x80 | 0x2C = 0x20AC.
uint32_t decode_at(std::string_view s, size_t i, size_t len) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  switch (len) {
    case 1: return b(0);
    case 2: return (b(0) & 0x1Fu) << 6 | (b(1) & 0x3Fu);
    case 3: return (b(0) & 0x0Fu) << 12 | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3Fu);
    default: return (b(0) & 0x07u) << 18 | (b(1) & 0x3Fu) << 12 | (b(2) & 0x3Fu) << 6 | (b(3) & 0x3Fu);
  }
}

bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Inverse of decode_at, with no range check on `cp`. U+00E4 gives 0xC0 | 3 and 0x80 | 0x24, that
// is C3 A4.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The lower case of one character, appended to `out`.
void append_lower(std::string& out, char32_t cp) {
  using namespace detail;
  const LowerSpecial* special_end = kLowerSpecials + kLowerSpecialCount;
  // The special characters are looked up first and return at once, so they win over a range that
  // covers the same code.
  const LowerSpecial* special = std::find_if(
      kLowerSpecials, special_end, [cp](const LowerSpecial& s) { return s.code == cp; });
  if (special != special_end) {
    for (char32_t c : special->lower)
      if (c) append_utf8(out, c);
    return;
  }
  const LowerRange* end = kLowerRanges + kLowerRangeCount;
  // upper_bound finds the first range that starts after `cp`, so the one before it is the sole
  // candidate. This needs the table sorted and free of overlaps.
  const LowerRange* after = std::upper_bound(
      kLowerRanges, end, cp, [](char32_t c, const LowerRange& r) { return c < r.first; });
  if (after != kLowerRanges) {
    const LowerRange& r = after[-1];
    // With first 0x100 and stride 2, 0x102 would be mapped and 0x101 would not. The subtraction
    // cannot wrap, since r.first <= cp here.
    if (cp <= r.last && (cp - r.first) % r.stride == 0) {
      // Added as signed numbers because a delta may be negative.
      append_utf8(out, static_cast<char32_t>(static_cast<int32_t>(cp) + r.delta));
      return;
    }
  }
  append_utf8(out, cp);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0, bad; i < bytes.size();) {
    const size_t len = sequence_length(bytes, i, bad);
    if (!len) return false;
    i += len;
  }
  return true;
}

// The reserve is a starting size, not a bound: one bad byte grows to the three bytes of U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0, bad; i < bytes.size();) {
    const size_t len = sequence_length(bytes, i, bad);
    if (len) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += bad;
    }
  }
  return out;
}

namespace {

// Characters that join, hide or reorder text and show nothing themselves: zero-width space and
// joiners, the direction marks, embeddings, overrides and isolates, the word joiner and the
// invisible operators, the byte-order mark.
bool is_invisible_format(uint32_t cp) {
  return (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2060 && cp <= 0x2069) || cp == 0xFEFF;
}

}  // namespace

std::string escape_controls(std::string_view bytes, Shown form) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto hex = [](std::string& out, unsigned v) {
    out += kHex[v >> 4 & 0xF];
    out += kHex[v & 0xF];
  };
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0, bad; i < bytes.size();) {
    const size_t len = sequence_length(bytes, i, bad);
    if (!len) {
      // An invalid sequence is shown byte by byte.
      out += "\\x";
      hex(out, static_cast<unsigned char>(bytes[i]));
      // Steps one byte, not `bad`: the bytes left over are continuation bytes, which cannot start
      // a sequence and so get their own escape. E2 82 at the end shows as "\xe2\x82".
      ++i;
      continue;
    }
    const uint32_t cp = decode_at(bytes, i, len);
    const bool line_end =
        cp == '\n' || (cp == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n');
    // Line feed is kept in each form. DEL and U+0080 to U+009F match none of these cases and fall
    // through to the escapes.
    const bool kept = cp == '\n' || (cp >= 0x20 && cp < 0x7F) ||
                      (cp > 0x9F && !(form == Shown::command && is_invisible_format(cp))) ||
                      (form == Shown::prose && (cp == '\t' || line_end));
    if (kept) {
      out.append(bytes.substr(i, len));
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp < 0x80) {
      out += "\\x";
      hex(out, cp);
    } else {
      out += "\\u{";
      if (cp > 0xFF) hex(out, cp >> 8);
      hex(out, cp & 0xFF);
      out += '}';
    }
    i += len;
  }
  return out;
}

// Stops at the first byte that is not valid UTF-8 as well as at the first visible character.
std::string_view trim_start(std::string_view s) {
  size_t i = 0, bad;
  while (i < s.size()) {
    const size_t len = sequence_length(s, i, bad);
    if (!len || !is_white_space(decode_at(s, i, len))) break;
    i += len;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && is_continuation(s[start])) --start;
    size_t bad;
    const size_t len = sequence_length(s, start, bad);
    // The sequence must fill the whole stretch up to `end`. For a space followed by a stray 0x80,
    // len is 1 and the stretch 2, so trimming stops. A len of 0 never matches either, which keeps
    // it from decode_at.
    if (len != end - start || !is_white_space(decode_at(s, start, len))) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool is_blank(std::string_view s) { return trim(s).empty(); }

// Each character has exactly one byte that is not a continuation byte, so counting those counts
// characters.
size_t char_count(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += !is_continuation(c);
  return n;
}

std::string_view cut_chars(std::string_view s, size_t max_chars) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (!is_continuation(s[i])) {
      // The test comes at the start of the next character, so the last one kept is whole: "aéb"
      // cut to 2 stops at index 3, after both bytes of "é".
      if (chars == max_chars) return s.substr(0, i);
      ++chars;
    }
  }
  return s;
}

std::string_view tail_bytes(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // The start moves forward only, so the limit holds: "aé" with a limit of 1 gives an empty view,
  // not half a character.
  size_t start = s.size() - max_bytes;
  while (start < s.size() && is_continuation(s[start])) ++start;
  return s.substr(start);
}

size_t white_space_length(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  size_t bad;
  const size_t len = sequence_length(s, i, bad);
  return len && is_white_space(decode_at(s, i, len)) ? len : 0;
}

// Bytes of multi-byte characters lie outside A to Z and pass through untouched, whatever the
// locale.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string to_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0, bad; i < s.size();) {
    const size_t len = sequence_length(s, i, bad);
    if (!len) {
      // An invalid byte is copied alone and the scan resumes at the next one.
      out += s[i++];
      continue;
    }
    append_lower(out, decode_at(s, i, len));
    i += len;
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Unsigned, so that the shift below gives an index from 0 to 15.
    const auto b = static_cast<unsigned char>(c);
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<uint64_t> parse_hex(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : digits) {
    const int digit = hex_digit(c);
    // Tested before the shift, while the top four bits are still clear. Leading zeros therefore
    // cost nothing: "0" and sixteen "f" still fit.
    if (digit < 0 || value > (UINT64_MAX >> 4)) return std::nullopt;
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  return value;
}

std::optional<uint64_t> parse_decimal(std::string_view digits, uint64_t min, uint64_t max) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tests value * 10 + digit without overflowing. At 1844674407370955161 a further 5 passes,
    // giving UINT64_MAX, and a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value < min || value > max) return std::nullopt;
  return value;
}

bool is_ascii_blank(std::string_view s) {
  return s.find_first_not_of(" \t\n\f\r") == std::string_view::npos;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty `from` would match at each position and the loop would not end.
  if (from.empty()) return;
  // Resuming after the inserted text lets "a" become "aa" without matching its own result.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

bool starts_with_ascii_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_iequals(s.substr(0, prefix.size()), prefix);
}

// Takes the shortest round-trip digits from to_chars in scientific form, then places the decimal
// point by hand. Negative zero keeps its sign and gives "-0".
std::string format_number(double v) {
  // NaN and the infinities leave first, because their text has no exponent to parse below.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  (void)ec;
  std::string sci(buf, end);  // [-]d[.ddd]e[+-]XX
  std::string sign;
  if (sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const size_t e = sci.find('e');
  // stoi takes the sign and leading zeros: "+21" gives 21, "-07" gives -7.
  int exponent = std::stoi(sci.substr(e + 1));
  std::string digits = sci.substr(0, e);
  if (digits.size() > 1) digits.erase(1, 1);  // drop the point
  std::string out;
  const int point = 1 + exponent;  // digits before the decimal point
  // 1e-07 has point -6: "0.", six zeros, then "1".
  if (point <= 0) {
    out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    // 1e+21 has one digit and point 22, so 21 zeros follow.
    out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    // 1.25e+01 has digits "125" and point 2, which gives "12.5".
    out = digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  return sign + out;
}

std::string format_number_with_fraction(double v) {
  std::string s = format_number(v);
  // The finite test keeps "inf" and "NaN" from gaining a fraction.
  if (std::isfinite(v) && s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::vector<std::string> split_lines(std::string_view s) {
  std::vector<std::string> lines;
  while (!s.empty()) {
    const size_t end = s.find('\n');
    std::string_view line = s.substr(0, end);
    // A carriage return at the very end of the text, with no line feed after it, stays in the
    // line.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    s.remove_prefix(end == std::string_view::npos ? s.size() : end + 1);
  }
  return lines;
}

}  // namespace pxk::text
