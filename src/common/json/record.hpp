#pragma once
// Declarative JSON records on top of the strict reader. A record type declares its keys once:
//
//   struct Framework {
//     std::string id; bool recommended = false; …
//     static const json::Schema<Framework>& json_schema();
//   };
//   const json::Schema<Framework>& Framework::json_schema() {
//     static const json::Schema<Framework> s("Framework", {
//         json::required("id", &Framework::id), json::defaulted("recommended",
//         &Framework::recommended)});
//     return s;
//   }
//
// and is then read, in its object form or its array form (values in declaration order), by
// `json::read<Framework>(text)`. The rules:
//   - keys are matched byte for byte, in any order; unknown keys are skipped (well-formed values);
//   - a known key given twice fails with "duplicate field `k`" (also when the first was null);
//   - required: absent fails with "missing field `k`" (the first missing in declaration order);
//   - optional (a std::optional member): absent or null reads as none; the array form still
//     needs its element;
//   - defaulted: absent keeps the member's initial value (null is a type error unless the member
//     is a std::optional); the array form may stop before a run of defaulted keys at its end;
//   - integers must be JSON integers within the member's range; floating-point members take any
//     number; maps keep the later value of a repeated key.
//
// The same declaration writes the record (`to_ordered_json`: keys in declared order, the record's
// own form; `to_sorted_json`: a free-form value whose keys are written in byte order), so no record
// keeps a second list of its keys. Every field is written unless its Write rule leaves it out:
//   - always: the value as it stands, an absent optional as null (required and non-optional
//     fields by default);
//   - unless_absent: an absent optional leaves its key out (optional members by default);
//   - unless_empty: an empty text, list or map leaves its key out.

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json/reader.hpp"

namespace pxk::json {

enum class Presence { Required, Optional, Defaulted };

enum class Write { always, unless_absent, unless_empty };

template <class T>
struct Field {
  std::string_view key;
  Presence presence;
  std::function<void(Reader&, T&)> read;
  // Adds the field to a JSON object (or leaves it out, after its Write rule).
  std::function<void(const T&, nlohmann::ordered_json&)> write_ordered;
  std::function<void(const T&, nlohmann::json&)> write_sorted;
};

template <class T>
class Schema {
 public:
  Schema(std::string name, std::vector<Field<T>> fields)
      : name_(std::move(name)), fields_(std::move(fields)) {}
  const std::vector<Field<T>>& fields() const { return fields_; }
  // "struct Plan"
  std::string expected() const { return "struct " + name_; }
  // "struct Plan with 8 elements" ("element" for one).
  std::string length_text() const {
    return expected() + " with " + std::to_string(fields_.size()) +
           (fields_.size() == 1 ? " element" : " elements");
  }
  // The record as a JSON object of type J (nlohmann::ordered_json or nlohmann::json).
  template <class J>
  J write(const T& value) const {
    J out = J::object();
    for (const Field<T>& f : fields_) {
      if constexpr (std::is_same_v<J, nlohmann::ordered_json>) {
        f.write_ordered(value, out);
      } else {
        f.write_sorted(value, out);
      }
    }
    return out;
  }

 private:
  std::string name_;
  std::vector<Field<T>> fields_;
};

template <class T>
concept HasSchema = requires {
  T::json_schema();
};

// How a value of type T is read, and how type errors name what was expected.
template <class T>
struct Kind;

template <>
struct Kind<std::string> {
  static std::string expected() { return "a string"; }
  static void read(Reader& r, std::string& out) {
    const auto c = r.peek_after_whitespace();
    if (!c) r.fail_peek(Category::Syntax, "EOF while parsing a value");
    if (*c != '"') r.fail_invalid_type(expected());
    r.eat();
    out = r.string_after_quote();
  }
  template <class J>
  static J write(const std::string& v) {
    return J(v);
  }
};

template <>
struct Kind<bool> {
  static std::string expected() { return "a boolean"; }
  static void read(Reader& r, bool& out) {
    const auto c = r.peek_after_whitespace();
    if (!c) r.fail_peek(Category::Syntax, "EOF while parsing a value");
    if (*c == 't') {
      r.eat();
      r.ident("rue");
      out = true;
    } else if (*c == 'f') {
      r.eat();
      r.ident("alse");
      out = false;
    } else {
      r.fail_invalid_type(expected());
    }
  }
  template <class J>
  static J write(bool v) {
    return J(v);
  }
};

// Reads a number token, or fails with the type error naming `expected`.
Number read_number_token(Reader& r, const std::string& expected);

template <class I>
requires std::is_integral_v<I> &&(!std::is_same_v<I, bool>)struct Kind<I> {
  static std::string expected() {
    std::string name(1, std::is_signed_v<I> ? 'i' : 'u');
    name += std::to_string(sizeof(I) * 8);
    return name;
  }
  static void read(Reader& r, I& out) {
    const Number n = read_number_token(r, expected());
    const auto invalid_value = [&] {
      r.fail(Category::Content, "invalid value: " + n.describe() + ", expected " + expected());
    };
    switch (n.kind) {
      case Number::U64:
        if (n.u > static_cast<uint64_t>(std::numeric_limits<I>::max())) invalid_value();
        out = static_cast<I>(n.u);
        return;
      case Number::I64:
        if (!std::is_signed_v<I> || n.i < static_cast<int64_t>(std::numeric_limits<I>::min()))
          invalid_value();
        out = static_cast<I>(n.i);
        return;
      case Number::F64:
        r.fail(Category::Content, "invalid type: " + n.describe() + ", expected " + expected());
    }
  }
  template <class J>
  static J write(I v) {
    return J(v);
  }
};

template <>
struct Kind<double> {
  static std::string expected() { return "f64"; }
  static void read(Reader& r, double& out) {
    const Number n = read_number_token(r, expected());
    out = n.kind == Number::U64   ? static_cast<double>(n.u)
          : n.kind == Number::I64 ? static_cast<double>(n.i)
                                  : n.f;
  }
  template <class J>
  static J write(double v) {
    return J(v);
  }
};

template <>
struct Kind<nlohmann::json> {
  static std::string expected() { return "any valid JSON value"; }
  static void read(Reader& r, nlohmann::json& out) { out = r.free_value(); }
  // A free-form value keeps its own (sorted) key order in either form.
  template <class J>
  static J write(const nlohmann::json& v) {
    return J(v);
  }
};

template <class T>
struct Kind<std::optional<T>> {
  static std::string expected() { return Kind<T>::expected(); }
  static void read(Reader& r, std::optional<T>& out) {
    if (r.peek_after_whitespace() == 'n') {
      r.eat();
      r.ident("ull");
      out.reset();
      return;
    }
    T value{};
    Kind<T>::read(r, value);
    out = std::move(value);
  }
  template <class J>
  static J write(const std::optional<T>& v) {
    return v ? Kind<T>::template write<J>(*v) : J(nullptr);
  }
};

template <class T>
struct Kind<std::vector<T>> {
  static std::string expected() { return "a sequence"; }
  static void read(Reader& r, std::vector<T>& out) {
    const auto c = r.peek_after_whitespace();
    if (!c) r.fail_peek(Category::Syntax, "EOF while parsing a value");
    if (*c != '[') r.fail_invalid_type(expected());
    r.open_container();
    out.clear();
    bool first = true;
    for (size_t i = 0; r.next_element(first); ++i) {
      PathScope at(r, i);
      T value{};
      Kind<T>::read(r, value);
      out.push_back(std::move(value));
    }
    r.end_array();
    r.close_container();
  }
  template <class J>
  static J write(const std::vector<T>& v) {
    J out = J::array();
    for (const T& e : v) out.push_back(Kind<T>::template write<J>(e));
    return out;
  }
};

// A pair as a JSON array of exactly two elements: fewer fail with the length error, more with
// "trailing characters" (or "trailing comma"), as the array form of a record does.
template <class A, class B>
struct Kind<std::pair<A, B>> {
  static std::string expected() { return "a tuple of size 2"; }
  static void read(Reader& r, std::pair<A, B>& out) {
    const auto c = r.peek_after_whitespace();
    if (!c) r.fail_peek(Category::Syntax, "EOF while parsing a value");
    if (*c != '[') r.fail_invalid_type(expected());
    r.open_container();
    bool first = true;
    size_t given = 0;
    if (r.next_element(first)) {
      PathScope at(r, given++);
      Kind<A>::read(r, out.first);
    }
    if (given == 1 && r.next_element(first)) {
      PathScope at(r, given++);
      Kind<B>::read(r, out.second);
    }
    r.end_array();
    r.close_container();
    if (given < 2) {
      r.fail(Category::Content,
             "invalid length " + std::to_string(given) + ", expected " + expected());
    }
  }
  template <class J>
  static J write(const std::pair<A, B>& v) {
    return J::array({Kind<A>::template write<J>(v.first), Kind<B>::template write<J>(v.second)});
  }
};

template <class T>
struct Kind<std::map<std::string, T>> {
  static std::string expected() { return "a map"; }
  static void read(Reader& r, std::map<std::string, T>& out) {
    const auto c = r.peek_after_whitespace();
    if (!c) r.fail_peek(Category::Syntax, "EOF while parsing a value");
    if (*c != '{') r.fail_invalid_type(expected());
    r.open_container();
    out.clear();
    bool first = true;
    while (auto key = r.next_key(first)) {
      PathScope at(r, *key);
      r.colon();
      T value{};
      Kind<T>::read(r, value);
      out.insert_or_assign(std::move(*key), std::move(value));
    }
    r.end_object();
    r.close_container();
  }
  template <class J>
  static J write(const std::map<std::string, T>& v) {
    J out = J::object();
    for (const auto& [key, value] : v) out[key] = Kind<T>::template write<J>(value);
    return out;
  }
};

// Reads a record from its object or array form into `out` (which starts default-constructed, so
// defaulted members hold their initial values).
template <class T>
void read_record(Reader& r, const Schema<T>& schema, T& out);

template <HasSchema T>
struct Kind<T> {
  static std::string expected() { return T::json_schema().expected(); }
  static void read(Reader& r, T& out) { read_record(r, T::json_schema(), out); }
  template <class J>
  static J write(const T& v) {
    return T::json_schema().template write<J>(v);
  }
};

template <class T>
void read_record(Reader& r, const Schema<T>& schema, T& out) {
  const auto& fields = schema.fields();
  const auto c = r.peek_after_whitespace();
  if (!c) r.fail_peek(Category::Syntax, "EOF while parsing a value");
  std::string record_error;  // a failure of the record itself, positioned after its end
  if (*c == '{') {
    r.open_container();
    std::vector<bool> seen(fields.size());
    bool first = true;
    while (auto key = r.next_key(first)) {
      size_t f = 0;
      while (f < fields.size() && fields[f].key != *key) ++f;
      if (f < fields.size() && seen[f]) {
        record_error = "duplicate field `" + *key + "`";
        break;
      }
      PathScope at(r, *key);
      r.colon();
      if (f == fields.size()) {
        r.skip_value();
      } else {
        seen[f] = true;
        fields[f].read(r, out);
      }
    }
    if (record_error.empty()) {
      for (size_t f = 0; f < fields.size(); ++f) {
        if (!seen[f] && fields[f].presence == Presence::Required) {
          record_error = "missing field `" + std::string(fields[f].key) + "`";
          break;
        }
      }
    }
    if (record_error.empty()) {
      r.end_object();
    } else {
      try {
        r.end_object();
      } catch (const ReadError&) {
      }
    }
  } else if (*c == '[') {
    r.open_container();
    bool first = true;
    for (size_t f = 0; f < fields.size(); ++f) {
      if (r.next_element(first)) {
        PathScope at(r, f);
        fields[f].read(r, out);
      } else if (fields[f].presence != Presence::Defaulted) {
        record_error = "invalid length " + std::to_string(f) + ", expected " + schema.length_text();
        break;
      }
    }
    if (record_error.empty()) {
      r.end_array();
    } else {
      try {
        r.end_array();
      } catch (const ReadError&) {
      }
    }
  } else {
    r.fail_invalid_type(schema.expected());
  }
  r.close_container();
  if (!record_error.empty()) r.fail(Category::Content, record_error);
}

template <class M>
inline constexpr bool kIsOptional = false;
template <class M>
inline constexpr bool kIsOptional<std::optional<M>> = true;

// A kind of value that can be written (a Kind of a caller's own may only read).
template <class M>
concept Writable = requires(const M& v) {
  Kind<M>::template write<nlohmann::json>(v);
};

// True when `how` leaves `value` out of the written object (an absent optional, an empty text or
// list); a kind of value that can be neither is always written.
template <class M>
bool left_out(const M& value, Write how) {
  if constexpr (kIsOptional<M>) {
    if (how == Write::unless_absent && !value) return true;
  }
  if constexpr (requires { value.empty(); }) {
    if (how == Write::unless_empty && value.empty()) return true;
  }
  return false;
}

template <class T, class M>
Field<T> make_field(std::string_view key, Presence presence, M T::*member, Write how) {
  const auto read = [member](Reader& r, T& o) { Kind<M>::read(r, o.*member); };
  if constexpr (!Writable<M>) {
    // A record with such a field is read only; writing it is a mistake of the program.
    const auto refuse = [key](const T&, auto&) {
      throw std::logic_error("field `" + std::string(key) + "` cannot be written");
    };
    return {key, presence, read, refuse, refuse};
  } else {
    const auto add = [key, member, how]<class J>(const T& o, J& out) {
      const M& value = o.*member;
      if (left_out(value, how)) return;
      out[std::string(key)] = Kind<M>::template write<J>(value);
    };
    return {key, presence, read, [add](const T& o, nlohmann::ordered_json& out) { add(o, out); },
            [add](const T& o, nlohmann::json& out) { add(o, out); }};
  }
}

template <class T, class M>
Field<T> required(std::string_view key, M T::*member, Write how = Write::always) {
  return make_field(key, Presence::Required, member, how);
}

template <class T, class M>
Field<T> optional(std::string_view key, std::optional<M> T::*member,
                  Write how = Write::unless_absent) {
  return make_field(key, Presence::Optional, member, how);
}

template <class T, class M>
Field<T> defaulted(std::string_view key, M T::*member,
                   Write how = kIsOptional<M> ? Write::unless_absent : Write::always) {
  return make_field(key, Presence::Defaulted, member, how);
}

// A whole document as a T: the value, then nothing but white space. Throws ReadError.
template <class T>
T read(std::string_view text) {
  Reader r(text);
  T value{};
  Kind<T>::read(r, value);
  r.expect_end();
  return value;
}

// As read(), for plain readers (records read back from the program's own files, raw request
// bodies): the failure carries no field path.
template <class T>
T read_without_path(std::string_view text) {
  try {
    return read<T>(text);
  } catch (const ReadError& e) {
    throw e.without_path();
  }
}

// A whole document as a free-form value.
nlohmann::json read_value(std::string_view text);

// As read_value, for a text that may hold anything (a server's answer, a file of another program):
// none when it is not exactly one JSON value. Never throws a ReadError.
std::optional<nlohmann::json> try_read_value(std::string_view text);

// The record in its own form, keys in declared order.
template <HasSchema T>
nlohmann::ordered_json to_ordered_json(const T& value) {
  return T::json_schema().template write<nlohmann::ordered_json>(value);
}

// The record as a free-form value: its keys are written in byte order.
template <HasSchema T>
nlohmann::json to_sorted_json(const T& value) {
  return T::json_schema().template write<nlohmann::json>(value);
}

// The text of a JSON value: on one line without spaces, or with a two-space indent; no final line
// feed either way. Invalid UTF-8 in a text is written as U+FFFD, never an exception.
template <class J>
std::string compact(const J& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
template <class J>
std::string pretty(const J& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace pxk::json
