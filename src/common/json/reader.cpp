/*
 * Reads JSON in one forward pass over the text, with index_ as the only position. A caller peeks
 * at the next byte and picks the method for it, which moves index_ on or throws a ReadError; line,
 * column and path are worked out only at that moment. A container takes open_container(), then
 * next_element() or next_key() with colon() until they report the end, then end_array() or
 * end_object() and close_container(), as in free_value(). skip_value() stands apart: it keeps its
 * own stack and touches neither the depth count nor the path.
 */
#include "common/json/reader.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "common/text.hpp"

namespace pxk::json {

namespace {

std::string position_text(const std::string& reason, size_t line, size_t column) {
  std::string out = reason;
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(column);
  return out;
}

std::string with_path(const std::string& path, std::string text) {
  if (path.empty()) return text;
  std::string out = path;
  out += ": ";
  out += text;
  return out;
}

}  // namespace

// The base class is built first, from `reason` and `path` while they are still whole; only
// afterwards are both moved into the members.
ReadError::ReadError(std::string reason, size_t line, size_t column, Category category,
                     std::string path)
    : Error(with_path(path, position_text(reason, line, column)),
            category == Category::Syntax ? ErrorKind::json_syntax : ErrorKind::json_content),
      reason_(std::move(reason)),
      line_(line),
      column_(column),
      category_(category),
      path_(std::move(path)) {}

std::string ReadError::text() const { return position_text(reason_, line_, column_); }

// The base message was built with path and position in the constructor, so it is the full text
// already.
std::string ReadError::text_with_path() const { return message(); }

std::string Number::describe() const {
  switch (kind) {
    case U64: return "integer `" + std::to_string(u) + "`";
    case I64: return "integer `" + std::to_string(i) + "`";
    case F64: break;
  }
  return "floating point `" + text::format_number_with_fraction(f) + "`";
}

namespace {

bool is_ws(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// How a type error names a string value: in double quotes, with quotes, backslashes and control
// characters escaped.
std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static const char hex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 15];
          out += "}";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Expects a code point that is no surrogate; escape() refuses lone ones and joins pairs before it
// calls this. U+20AC takes the third branch and gives the bytes E2 82 AC.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// Counts lines from the start of the text, a cost paid only on failure. The column is the number
// of bytes, not characters, between the line's start and `at`, so a failure right after a line
// feed has column 0 of the next line.
ReadError Reader::error_at(size_t at, Category category, std::string message) const {
  size_t start_of_line = 0, line = 1;
  for (size_t k = 0; k < at; ++k) {
    if (text_[k] == '\n') {
      ++line;
      start_of_line = k + 1;
    }
  }
  return ReadError(std::move(message), line, at - start_of_line, category, path_text());
}

std::string Reader::path_text() const {
  bool any_known = false;
  for (const auto& s : path_) any_known |= s.kind != Segment::Unknown;
  // A path made of unknown steps alone tells the reader nothing and is left out. With a known step
  // they show as "?", as in "steps[2].?".
  if (!any_known) return {};
  std::string out;
  for (const auto& s : path_) {
    switch (s.kind) {
      case Segment::Key:
        if (!out.empty()) out += '.';
        out += s.key;
        break;
      case Segment::Index:
        out += '[';
        out += std::to_string(s.index);
        out += ']';
        break;
      case Segment::Unknown:
        if (!out.empty()) out += '.';
        out += '?';
        break;
    }
  }
  return out;
}

void Reader::fail(Category category, std::string message) const {
  throw error_at(index_, category, std::move(message));
}

void Reader::fail_peek(Category category, std::string message) const {
  // The byte at index_ is not consumed yet, so one is added to make the column point at it. In
  // `{"a" 1}` the missing colon is noticed at index 5 and reported as column 6. At the end of the
  // input the position stays at the text's size.
  throw error_at(std::min(text_.size(), index_ + 1), category, std::move(message));
}

std::optional<unsigned char> Reader::peek_after_whitespace() {
  while (index_ < text_.size() && is_ws(static_cast<unsigned char>(text_[index_]))) ++index_;
  return peek();
}

void Reader::fail_invalid_type(const std::string& expected) {
  const auto c = peek_after_whitespace();
  std::string found;
  if (!c) fail_peek(Category::Syntax, "EOF while parsing a value");
  // Reading the scalar to its end puts the reported position after it, and a malformed scalar
  // raises its own syntax error here instead of the type error. Arrays and objects stay unread, so
  // their position is the one before the bracket.
  switch (*c) {
    case 'n': eat(); ident("ull"); found = "null"; break;
    case 't': eat(); ident("rue"); found = "boolean `true`"; break;
    case 'f': eat(); ident("alse"); found = "boolean `false`"; break;
    case '"': eat(); found = describe_string(string_after_quote()); break;
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (*c == '-' || is_digit(*c)) {
        found = number().describe();
      } else {
        fail_peek(Category::Syntax, "expected value");
      }
  }
  fail(Category::Content, "invalid type: " + found + ", expected " + expected);
}

void Reader::ident(std::string_view rest) {
  for (char want : rest) {
    const auto c = peek();
    if (!c) fail(Category::Syntax, "EOF while parsing a value");
    // Consumed before the comparison so that the column names the wrong byte: the text `nul1`
    // fails at column 4.
    eat();
    if (*c != static_cast<unsigned char>(want)) fail(Category::Syntax, "expected ident");
  }
}

// Checks the form and adds up the integer part in the same pass, then chooses the kind at the end.
// Whatever follows the number is left for the caller to judge.
Number Reader::number(bool convert) {
  const size_t start = index_;
  bool negative = false;
  if (peek() == '-') {
    negative = true;
    eat();
  }
  const auto first = peek();
  if (!first) fail(Category::Syntax, "EOF while parsing a value");
  eat();
  if (!is_digit(*first)) fail(Category::Syntax, "invalid number");
  bool integral = true, overflow = false;
  uint64_t significand = *first - '0';
  if (*first == '0') {
    // A leading zero must stand alone before the fraction or exponent, so `01` fails while `0.1`
    // and `0` pass.
    if (const auto c = peek(); c && is_digit(*c)) fail_peek(Category::Syntax, "invalid number");
  } else {
    while (const auto c = peek()) {
      if (!is_digit(*c)) break;
      eat();
      const uint64_t d = *c - '0';
      // Tests whether significand * 10 + d still fits, without computing it first. For
      // 18446744073709551615 the last step compares 1844674407370955161 with the same limit and
      // passes; with a final 6 the limit drops by one and overflow is set. The scan goes on, since
      // the remaining form must still be checked, and the wrapped significand is not used
      // afterwards.
      if (significand > (UINT64_MAX - d) / 10) overflow = true;
      significand = significand * 10 + d;
    }
  }
  if (peek() == '.') {
    integral = false;
    eat();
    bool digits = false;
    while (const auto c = peek()) {
      if (!is_digit(*c)) break;
      eat();
      digits = true;
    }
    if (!digits) {
      if (peek()) fail_peek(Category::Syntax, "invalid number");
      fail_peek(Category::Syntax, "EOF while parsing a value");
    }
  }
  if (const auto c = peek(); c == 'e' || c == 'E') {
    integral = false;
    eat();
    if (const auto s = peek(); s == '+' || s == '-') eat();
    const auto d = peek();
    if (!d) fail(Category::Syntax, "EOF while parsing a value");
    eat();
    if (!is_digit(*d)) fail(Category::Syntax, "invalid number");
    while (const auto e = peek()) {
      if (!is_digit(*e)) break;
      eat();
    }
  }
  Number n{Number::F64};
  if (integral && !overflow) {
    if (!negative) {
      n.kind = Number::U64;
      n.u = significand;
      return n;
    }
    // 2^63 is the magnitude of the smallest int64_t, so -9223372036854775808 is still an I64; the
    // unsigned subtraction wraps to its bit pattern. Larger magnitudes go on as F64, and so does
    // -0, which keeps its sign only as a double.
    if (significand != 0 && significand <= (uint64_t{1} << 63)) {
      n.kind = Number::I64;
      n.i = static_cast<int64_t>(0 - significand);
      return n;
    }
  }
  if (!convert) return n;
  // strtod needs a terminated string, which a view into the text doesn't give.
  const std::string digits(text_.substr(start, index_ - start));
  n.f = std::strtod(digits.c_str(), nullptr);
  // Too large for a double, such as 1e400. A value too small for one is not refused here.
  if (std::isinf(n.f)) fail(Category::Syntax, "number out of range");
  return n;
}

uint16_t Reader::hex_escape() {
  // index_ never passes the size at this point, so the subtraction can't wrap. Moving to the end
  // makes the error point there.
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    fail(Category::Syntax, "EOF while parsing a string");
  }
  uint16_t v = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    const int digit = text::hex_digit(text_[index_ + k]);
    if (digit < 0) ok = false;
    v = static_cast<uint16_t>(v << 4 | (digit < 0 ? 0 : digit));
  }
  index_ += 4;
  // Judged only after all four bytes are consumed, so the position is the same whichever digit was
  // bad.
  if (!ok) fail(Category::Syntax, "invalid escape");
  return v;
}

// One escape after its backslash; appends the decoded text to `out` when given. Surrogates are
// checked only when decoding (skipped strings check the escape's form alone).
void Reader::escape(std::string* out) {
  const auto c = peek();
  if (!c) fail(Category::Syntax, "EOF while parsing a string");
  eat();
  char plain;
  switch (*c) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': {
      uint32_t cp = hex_escape();
      if (!out) return;
      if (cp >= 0xDC00 && cp <= 0xDFFF) fail(Category::Syntax, "lone leading surrogate in hex escape");
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        for (char want : {'\\', 'u'}) {
          const auto n = peek();
          if (!n) fail(Category::Syntax, "EOF while parsing a string");
          eat();
          if (*n != static_cast<unsigned char>(want))
            fail(Category::Syntax, "unexpected end of hex escape");
        }
        const uint32_t low = hex_escape();
        if (low < 0xDC00 || low > 0xDFFF)
          fail(Category::Syntax, "lone leading surrogate in hex escape");
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      }
      append_utf8(*out, cp);
      return;
    }
    default: fail(Category::Syntax, "invalid escape");
  }
  if (out) *out += plain;
}

// Copies plain bytes a run at a time, when a quote or backslash ends the run, instead of byte by
// byte. Without `keep` the result stays empty and the bytes are not checked as UTF-8, only escapes
// and control characters are.
std::string Reader::string_body(bool keep) {
  std::string out;
  size_t run = index_;  // start of the current run of plain bytes
  bool raw_bytes_valid = true;
  for (;;) {
    if (index_ >= text_.size()) fail(Category::Syntax, "EOF while parsing a string");
    const unsigned char c = static_cast<unsigned char>(text_[index_]);
    if (c == '"' || c == '\\') {
      if (keep) {
        const std::string_view chunk = text_.substr(run, index_ - run);
        // A run ends at an ASCII byte, which can't lie inside a valid multi-byte character, so
        // checking run by run gives the same answer as checking the whole.
        raw_bytes_valid = raw_bytes_valid && text::is_valid_utf8(chunk);
        out.append(chunk);
      }
      eat();
      if (c == '"') break;
      escape(keep ? &out : nullptr);
      // The next run starts after the escape, whose decoded text is already in `out`.
      run = index_;
      continue;
    }
    if (c < 0x20) {
      eat();
      fail(Category::Syntax, "control character (\\u0000-\\u001F) found while parsing a string");
    }
    eat();
  }
  // Raised only after the closing quote, so another syntax error inside the string is reported
  // first.
  if (!raw_bytes_valid) fail(Category::Syntax, "invalid unicode code point");
  return out;
}

std::string Reader::string_after_quote() { return string_body(true); }

void Reader::open_container() {
  // Starting from 128, the 127th open level leaves 1 and passes; the next reaches 0 and fails. A
  // successful call needs a matching close_container(), or siblings would use up the depth.
  if (--depth_left_ == 0) fail_peek(Category::Syntax, "recursion limit exceeded");
  eat();
}

// The caller sets `first` to true before the loop and passes the same variable each time; it is
// cleared when the first element is found.
bool Reader::next_element(bool& first) {
  auto c = peek_after_whitespace();
  if (c == ']') return false;
  if (c == ',' && !first) {
    eat();
    c = peek_after_whitespace();
  } else if (c) {
    // In `[,` the comma also lands here while `first` is true. It is reported as an element, and
    // reading that element as a value then fails.
    if (!first) fail_peek(Category::Syntax, "expected `,` or `]`");
    first = false;
  } else {
    fail_peek(Category::Syntax, "EOF while parsing a list");
  }
  // Reached with a bracket only after a comma, as in `[1,]`, because an earlier check has returned
  // for a plain end.
  if (c == ']') fail_peek(Category::Syntax, "trailing comma");
  if (!c) fail_peek(Category::Syntax, "EOF while parsing a value");
  return true;
}

std::optional<std::string> Reader::next_key(bool& first) {
  // Stands in for the key that is not known yet, so that errors below show "?" at this level. Both
  // successful exits remove it, and the caller then pushes the real key.
  push_unknown();
  auto c = peek_after_whitespace();
  if (c == '}') {
    pop();
    return std::nullopt;
  }
  if (c == ',' && !first) {
    eat();
    c = peek_after_whitespace();
  } else if (c) {
    if (!first) fail_peek(Category::Syntax, "expected `,` or `}`");
    first = false;
  } else {
    fail_peek(Category::Syntax, "EOF while parsing an object");
  }
  if (c == '"') {
    eat();
    std::string key = string_after_quote();
    pop();
    return key;
  }
  if (c == '}') fail_peek(Category::Syntax, "trailing comma");
  if (c) fail_peek(Category::Syntax, "key must be a string");
  fail_peek(Category::Syntax, "EOF while parsing a value");
}

void Reader::colon() {
  const auto c = peek_after_whitespace();
  if (c == ':') return eat();
  if (c) fail_peek(Category::Syntax, "expected `:`");
  fail_peek(Category::Syntax, "EOF while parsing an object");
}

void Reader::end_array() {
  const auto c = peek_after_whitespace();
  if (c == ']') return eat();
  // Once next_element() has returned false the bracket is next. This and the following cases
  // matter when a caller stops before that, for example after a fixed number of elements.
  if (c == ',') {
    eat();
    if (peek_after_whitespace() == ']') fail_peek(Category::Syntax, "trailing comma");
    fail_peek(Category::Syntax, "trailing characters");
  }
  if (c) fail_peek(Category::Syntax, "trailing characters");
  fail_peek(Category::Syntax, "EOF while parsing a list");
}

void Reader::end_object() {
  const auto c = peek_after_whitespace();
  if (c == '}') return eat();
  // No look past the comma here, unlike end_array(): any comma at this point is reported as
  // trailing.
  if (c == ',') fail_peek(Category::Syntax, "trailing comma");
  if (c) fail_peek(Category::Syntax, "trailing characters");
  fail_peek(Category::Syntax, "EOF while parsing an object");
}

void Reader::expect_end() {
  if (peek_after_whitespace()) fail_peek(Category::Syntax, "trailing characters");
}

void Reader::skip_value() {
  // A stack on the heap replaces recursion, so deep nesting costs one byte a level and no call
  // frames.
  std::vector<char> enclosing;  // open containers, innermost last
  for (;;) {
    // A value is next.
    const auto c = peek_after_whitespace();
    if (!c) fail_peek(Category::Syntax, "EOF while parsing a value");
    bool opened = false;
    switch (*c) {
      case 'n': eat(); ident("ull"); break;
      case 't': eat(); ident("rue"); break;
      case 'f': eat(); ident("alse"); break;
      case '"': eat(); string_body(false); break;
      case '[':
      case '{':
        eat();
        enclosing.push_back(static_cast<char>(*c));
        opened = true;
        break;
      default:
        if (*c == '-' || is_digit(*c)) {
          number(false);  // skipped numbers are checked for form only, not for size
        } else {
          fail_peek(Category::Syntax, "expected value");
        }
    }
    // After a value (or an opening bracket): close what ends here, then find the next value.
    bool accept_comma = !opened;
    // Goes round once for each container that ends here. In `[[1]]` the first bracket after the 1
    // pops the inner array, the second empties the stack and the method returns.
    for (;;) {
      if (enclosing.empty()) return;
      const char frame = enclosing.back();
      const auto n = peek_after_whitespace();
      if (!n) fail_peek(Category::Syntax, frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      // Right after an opening bracket no comma is accepted; `[,` then leaves this loop and fails
      // above as a missing value.
      if (*n == ',' && accept_comma) {
        eat();
        break;
      }
      if ((*n == ']' && frame == '[') || (*n == '}' && frame == '{')) {
        eat();
        enclosing.pop_back();
        // The container just closed is itself a finished value of the one around it, so a comma
        // may follow.
        accept_comma = true;
        continue;
      }
      if (accept_comma)
        fail_peek(Category::Syntax, frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      break;
    }
    // The stack can't be empty here, since the inner loop returns in that case. Inside an object
    // the key and colon are consumed now, so that the outer loop finds a value next in both kinds
    // of container.
    if (enclosing.back() == '{') {
      const auto k = peek_after_whitespace();
      if (!k) fail_peek(Category::Syntax, "EOF while parsing an object");
      if (*k != '"') fail_peek(Category::Syntax, "key must be a string");
      eat();
      string_body(false);
      colon();
    }
  }
}

// Recurses for nested values; open_container() bounds the recursion, so hostile depth ends in an
// error, not in an exhausted stack.
nlohmann::json Reader::free_value() {
  const auto c = peek_after_whitespace();
  if (!c) fail_peek(Category::Syntax, "EOF while parsing a value");
  switch (*c) {
    case 'n': eat(); ident("ull"); return nullptr;
    case 't': eat(); ident("rue"); return true;
    case 'f': eat(); ident("alse"); return false;
    case '"': eat(); return string_after_quote();
    case '[': {
      open_container();
      nlohmann::json array = nlohmann::json::array();
      bool first = true;
      for (size_t i = 0; next_element(first); ++i) {
        // Popped on a throw as well, but the ReadError has taken its path text by then.
        PathScope at(*this, i);
        array.push_back(free_value());
      }
      end_array();
      close_container();
      return array;
    }
    case '{': {
      open_container();
      nlohmann::json object = nlohmann::json::object();
      bool first = true;
      while (auto key = next_key(first)) {
        // The path gets its own copy of the key, which is still needed below for the assignment.
        PathScope at(*this, *key);
        colon();
        object[*key] = free_value();
      }
      end_object();
      close_container();
      return object;
    }
    default: break;
  }
  if (*c != '-' && !is_digit(*c)) fail_peek(Category::Syntax, "expected value");
  const Number n = number();
  // The kind decides the stored type: 5 is kept as unsigned, -5 as signed and 5.0 as a double.
  switch (n.kind) {
    case Number::U64: return n.u;
    case Number::I64: return n.i;
    case Number::F64: break;
  }
  return n.f;
}

}  // namespace pxk::json
