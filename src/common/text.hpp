#pragma once
// UTF-8 text helpers shared by every module: lossy decoding, white-space trimming, cutting at
// character boundaries, ASCII case folding and the console's number form.

#include <cstddef>
#include <string>
#include <string_view>

namespace pxk::text {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Trims characters with the Unicode White_Space property. Input must be valid UTF-8.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
bool is_blank(std::string_view s);

// Number of characters (code points) of valid UTF-8 text.
size_t char_count(std::string_view s);

// The first `max_chars` characters of `s` (all of it when shorter).
std::string_view cut_chars(std::string_view s, size_t max_chars);

// The longest prefix of `s` of at most `max_bytes` bytes that ends at a character boundary.
std::string_view cut_bytes(std::string_view s, size_t max_bytes);

std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);
bool starts_with_ascii_ci(std::string_view s, std::string_view prefix);

// Shortest decimal that reads back to the same double, without an exponent: 16.0 → "16",
// 12.5 → "12.5", 1e21 → "1000000000000000000000", 1e-7 → "0.0000001".
std::string format_number(double v);

// As format_number, but always with a fraction: 4.0 → "4.0".
std::string format_number_with_fraction(double v);

}  // namespace pxk::text
