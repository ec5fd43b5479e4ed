#pragma once
// The strict JSON pull reader under every record we read: it tracks the position for messages of
// the form "… at line L column C", the path of the value being read ("agent_llm.base_url"), and
// the nesting depth (127 levels; the 128th fails). Values under unknown keys are skipped without
// recursion and without a depth limit.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace pxk::json {

enum class Category {
  Syntax,   // the text is not well-formed JSON (end of input and the depth limit included)
  Content,  // well-formed JSON of the wrong shape
};

// A failed reading. Nothing of a record that failed is ever returned. As a pxk::Error its message
// is text_with_path() and its kind json_syntax or json_content, after the category.
class ReadError : public Error {
 public:
  ReadError(std::string reason, size_t line, size_t column, Category category, std::string path);

  // What is wrong, without the position: "missing field `x`".
  const std::string& reason() const { return reason_; }
  size_t line() const { return line_; }
  size_t column() const { return column_; }
  Category category() const { return category_; }
  // Where the failing value sits ("steps[2].id"); empty when it is not worth showing.
  const std::string& path() const { return path_; }
  // "message at line L column C" — the form of files and plain readers.
  std::string text() const;
  // With the path in front ("path: message at line L column C") when there is one.
  std::string text_with_path() const;
  // The same failure without its path: the form of plain readers.
  ReadError without_path() const { return ReadError(reason_, line_, column_, category_, ""); }

 private:
  std::string reason_;
  size_t line_, column_;
  Category category_;
  std::string path_;
};

// A number as the reader found it: non-negative integers as U64, negative ones as I64, anything
// with a fraction or exponent (or beyond 64 bits) as F64.
struct Number {
  enum Kind { U64, I64, F64 } kind;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  // How a type or value error names the value: "integer `5`", "floating point `1.5`".
  std::string describe() const;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // --- bytes and positions -------------------------------------------------------------------
  // Skips JSON white space (space, tab, line feed, carriage return) and returns the next byte
  // without consuming it; nothing at the end of the input.
  std::optional<unsigned char> peek_after_whitespace();
  void eat() { ++index_; }
  size_t index() const { return index_; }

  // Fails at the current position ("error") or one byte further ("peek error"), as the position
  // rules of our messages want.
  [[noreturn]] void fail(Category category, std::string message) const;
  [[noreturn]] void fail_peek(Category category, std::string message) const;
  // The type error for the value that starts here; scalars are consumed first so that the value
  // can be named, arrays and objects are not.
  [[noreturn]] void fail_invalid_type(const std::string& expected);

  // --- values ----------------------------------------------------------------------------------
  // A string value; the opening quote has been consumed.
  std::string string_after_quote();
  // The rest of `true`, `false` or `null` after its first byte.
  void ident(std::string_view rest);
  // A number whose first byte is next (a '-' not yet consumed). Without `convert` only its form is
  // checked (a skipped number may be of any size).
  Number number(bool convert = true);
  // Any value, checked for well-formedness and dropped. Iterative, no depth limit.
  void skip_value();
  // Any value as a free-form JSON value (objects sorted by key bytes, a repeated key keeps its
  // later value). Counts towards the depth limit.
  nlohmann::json free_value();
  // After a whole document: only white space may follow.
  void expect_end();

  // --- containers --------------------------------------------------------------------------------
  // Opening an array or object: counts one level (the bracket is next and is consumed here).
  void open_container();
  void close_container() { ++depth_left_; }
  // Between the elements of an array that was opened: true when another element follows (its first
  // byte is then next), false at the closing bracket (not consumed).
  bool next_element(bool& first);
  // Between the entries of an object: the next key, or nothing at the closing brace (not consumed).
  // Errors here carry an unknown step on the path.
  std::optional<std::string> next_key(bool& first);
  // The ':' after a key.
  void colon();
  // Consumes the closing bracket or brace, or fails as the format wants.
  void end_array();
  void end_object();

  // --- path --------------------------------------------------------------------------------------
  void push_key(std::string key) { path_.push_back({Segment::Key, std::move(key), 0}); }
  void push_index(size_t i) { path_.push_back({Segment::Index, {}, i}); }
  void push_unknown() { path_.push_back({Segment::Unknown, {}, 0}); }
  void pop() { path_.pop_back(); }

 private:
  struct Segment {
    enum Kind { Key, Index, Unknown } kind;
    std::string key;
    size_t index;
  };
  ReadError error_at(size_t at, Category category, std::string message) const;
  std::string path_text() const;
  std::optional<unsigned char> peek() const {
    if (index_ < text_.size()) return static_cast<unsigned char>(text_[index_]);
    return std::nullopt;
  }
  uint16_t hex_escape();
  void escape(std::string* out);
  std::string string_body(bool keep);

  std::string_view text_;
  size_t index_ = 0;
  int depth_left_ = 128;
  std::vector<Segment> path_;
};

// Scope guard for a path segment: popped when the value was read without failure.
class PathScope {
 public:
  PathScope(Reader& r, std::string key) : r_(r) { r_.push_key(std::move(key)); }
  PathScope(Reader& r, size_t index) : r_(r) { r_.push_index(index); }
  ~PathScope() { r_.pop(); }
  PathScope(const PathScope&) = delete;
  PathScope& operator=(const PathScope&) = delete;

 private:
  Reader& r_;
};

}  // namespace pxk::json
