#pragma once
// UTF-8 text helpers shared by every module: lossy decoding, white-space trimming, cutting at
// character boundaries, ASCII case folding, replacing, hexadecimal and decimal digits, the
// console's number form and the escaping of control characters in text shown to a person.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pxk::text {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The forms in which escape_controls shows a text.
enum class Shown {
  // Any text from outside (a plan, state.json, a server's field): every control but line feed
  // escaped.
  strict,
  // Running text written for a person to read (an answer, a reply, a log line): tab, line feed and
  // a carriage return just before a line feed stay as they are; every other control is escaped as
  // in `strict`, a lone carriage return (which would rewrite the line) included.
  prose,
  // A command shown for consent, which must show every character that will run: as `strict`, and
  // the characters that join, hide or reorder text without showing themselves (U+200B to U+200F,
  // U+202A to U+202E, U+2060 to U+2069, U+FEFF) escaped as "\u{202e}", so that an override
  // cannot make "txt.exe" look like "exe.txt".
  command,
};

// `bytes` made safe to show on a console or in a log line: control characters are replaced by
// escapes (which ones: `form`), so that text from outside cannot move the cursor, rewrite a line,
// clear the screen or retitle the window. The escapes:
//   TAB "\t", CR "\r";
//   every other C0 control and DEL as "\x" and two lowercase hex digits (NUL "\x00", ESC "\x1b",
//   DEL "\x7f");
//   a C1 control (U+0080 to U+009F, two bytes in UTF-8), and in `command` form the invisible
//   characters above, as "\u{" and the code point in lowercase hex: "\u{80}" … "\u{9f}",
//   "\u{202e}";
//   each byte of an invalid UTF-8 sequence as "\x" and its two hex digits ("\xff").
// Everything else, the backslash included, is kept: the form is for reading, not for reading back
// (a Windows path keeps its single backslashes). Text without such characters comes back as it is:
// what `strict` or `command` gave comes back unchanged from every form, so a command escaped for
// consent can stand inside a text that is escaped again.
std::string escape_controls(std::string_view bytes, Shown form = Shown::strict);

// Trims characters with the Unicode White_Space property. Input must be valid UTF-8.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
bool is_blank(std::string_view s);

// Number of characters (code points) of valid UTF-8 text.
size_t char_count(std::string_view s);

// The first `max_chars` characters of `s` (all of it when shorter).
std::string_view cut_chars(std::string_view s, size_t max_chars);

// The end of `s` from the first character boundary at or after `max_bytes` bytes before its end:
// the last `max_bytes` bytes, up to three fewer so that no character is split (all of `s` when it
// is not longer).
std::string_view tail_bytes(std::string_view s, size_t max_bytes);

// The byte length of the character at `s[i]` when it is a valid one with the Unicode White_Space
// property; 0 otherwise (also at the end of `s`).
size_t white_space_length(std::string_view s, size_t i);

std::string ascii_lower(std::string_view s);
// The full Unicode lower-case mapping of every character ("ÄBC" → "äbc", "İ" → "i̇"); Σ always
// becomes σ (the final-sigma rule needs the word around it and is not applied). Bytes that are
// not valid UTF-8 are kept as they are.
std::string to_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);
bool starts_with_ascii_ci(std::string_view s, std::string_view prefix);

// The parts with `separator` between each two (none before the first or after the last).
std::string join(const std::vector<std::string>& parts, std::string_view separator);

// The lines of `s`: split at line feeds, a carriage return just before one dropped, a final line
// feed starting no further line (so "" has no lines and "a\n" one).
std::vector<std::string> split_lines(std::string_view s);

// True when `s` holds nothing but ASCII white space (space, tab, line feed, form feed, carriage
// return); also for "".
bool is_ascii_blank(std::string_view s);

// Replaces every occurrence of `from` in `text` by `to`, left to right; what was put in is never
// searched again. An empty `from` changes nothing.
void replace_all(std::string& text, std::string_view from, std::string_view to);

// Each byte as two lowercase hexadecimal digits ("\x01\xab" → "01ab").
std::string to_hex(std::string_view bytes);

// The value of one hexadecimal digit of either case (0 to 15); -1 for any other character.
int hex_digit(char c);

// The number that `digits` writes: one or more ASCII hexadecimal digits of either case and nothing
// else (no prefix, sign or space), of a value that fits 64 bits. None otherwise.
std::optional<uint64_t> parse_hex(std::string_view digits);

// The number that `digits` writes in decimal: one or more ASCII digits and nothing else (no sign,
// no space; leading zeros allowed), of a value from `min` to `max`. None otherwise, also when the
// value does not fit 64 bits. Ports are read with it, each caller giving its own bounds.
std::optional<uint64_t> parse_decimal(std::string_view digits, uint64_t min, uint64_t max);

// Shortest decimal that reads back to the same double, without an exponent: 16.0 → "16",
// 12.5 → "12.5", 1e21 → "1000000000000000000000", 1e-7 → "0.0000001".
std::string format_number(double v);

// As format_number, but always with a fraction: 4.0 → "4.0".
std::string format_number_with_fraction(double v);

}  // namespace pxk::text
