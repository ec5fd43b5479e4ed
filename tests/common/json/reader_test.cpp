/*
 * Pins down the JSON reader and writer that work from a record's declared schema. Small records
 * declare their fields once in json_schema(); read<T>() fills them from an object or from an array
 * in field order, and the to_*_json functions write them back. Failures arrive as ReadError, and
 * error_of() turns them into a text holding the path, the reason and the position, so that whole
 * tables of inputs can be compared. The remaining tests cover nesting depth, error kinds and
 * categories, and free values read without a schema.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/json/record.hpp"

namespace pxk::json {
namespace {

struct Code {
  std::string code;
  // The schema is a function-local static, built on the first call and shared by later ones.
  static const Schema<Code>& json_schema() {
    static const Schema<Code> s("Code", {required("code", &Code::code)});
    return s;
  }
};

struct Llm {
  std::string base_url;
  std::optional<std::string> api_key;
  static const Schema<Llm>& json_schema() {
    static const Schema<Llm> s("LlmIn", {required("base_url", &Llm::base_url),
                                         optional("api_key", &Llm::api_key)});
    return s;
  }
};

// Mixes the three ways to declare a field. The order in the schema also fixes the positions in the
// array form, where "[1]" is refused for lack of an element for llm, while "[1,null]" is enough
// because the last three fields are defaulted.
struct Sample {
  uint32_t n = 0;
  std::optional<Llm> llm;
  bool flag = false;
  std::vector<uint16_t> ports;
  nlohmann::json extra;
  static const Schema<Sample>& json_schema() {
    static const Schema<Sample> s("Sample", {
        required("n", &Sample::n),
        optional("llm", &Sample::llm),
        defaulted("flag", &Sample::flag),
        defaulted("ports", &Sample::ports),
        defaulted("extra", &Sample::extra),
    });
    return s;
  }
};

// Reads text as a T and gives the error's text, or "ok" when the read succeeds. The record itself
// is dropped, and an exception that is not a ReadError passes through to the test.
template <class T>
std::string error_of(std::string_view text) {
  try {
    read<T>(text);
  } catch (const ReadError& e) {
    return e.text_with_path();
  }
  return "ok";
}

TEST(JsonReader, MessagesOfTheReadingRules) {
  // Columns count from 1 and name the last byte consumed: in {"code": 5} the digit is byte 10, and
  // empty input gives column 0. A path such as "code: " is put in front once the reader is inside
  // a field, so a missing or duplicate field of the outermost record has none. The duplicate is
  // reported at column 18, the closing quote of the second key, before its value is read.
  const std::pair<std::string, std::string> code_cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"{}", "missing field `code` at line 1 column 2"},
      {R"({"code": 5})", "code: invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"({"code":"1","code":"2"})", "duplicate field `code` at line 1 column 18"},
      {R"({"code":null,"code":"2"})", "code: invalid type: null, expected a string at line 1 column 12"},
      {R"({"code":"1"} x)", "trailing characters at line 1 column 14"},
      {"true", "invalid type: boolean `true`, expected struct Code at line 1 column 4"},
      {"\"s\\\"\"", "invalid type: string \"s\\\"\", expected struct Code at line 1 column 5"},
      {"[1]", "[0]: invalid type: integer `1`, expected a string at line 1 column 2"},
      {R"(["1","2"])", "trailing characters at line 1 column 6"},
      {R"(["1",])", "trailing comma at line 1 column 6"},
      {"[]", "invalid length 0, expected struct Code with 1 element at line 1 column 2"},
      {R"({"code": tru})", "code: expected ident at line 1 column 13"},
      {R"({"code":"1","extra":[1,})", "extra: expected value at line 1 column 24"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {R"({"code":"a\qb"})", "code: invalid escape at line 1 column 12"},
      {"{\"code\":\"a\x01\"}", "code: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {R"({"code":"\ud800"})", "code: unexpected end of hex escape at line 1 column 16"},
      {R"({"code":"\udc00"})", "code: lone leading surrogate in hex escape at line 1 column 15"},
      {R"({"code" "1"})", "code: expected `:` at line 1 column 9"},
      {R"({"code":"1" "x":1})", "expected `,` or `}` at line 1 column 13"},
      {R"({"code":"1",})", "trailing comma at line 1 column 13"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"code":"1")", "EOF while parsing an object at line 1 column 11"},
      {R"({"code":"1)", "code: EOF while parsing a string at line 1 column 10"},
      {"{\"code\":\"1\",\"x\":{\"y\":[1,2,{\"z\":null}]}}", "ok"},
      {"{\"x\":01,\"code\":\"1\"}", "x: invalid number at line 1 column 7"},
      {"{\"x\":1e999,\"code\":\"1\"}", "ok"},  // skipped numbers may be of any size
      {"{\"code\":\"1\"} \r\n\t", "ok"},
  };
  for (const auto& [in, out] : code_cases) EXPECT_EQ(error_of<Code>(in), out) << in;

  // Range errors and type errors differ: 4294967296 is one more than a u32 can hold and is an
  // invalid value, while 1.5, 1e3 and -0 count as floating point and are an invalid type. 1e400
  // fails here because the field is really read, unlike the oversized number under an unknown key
  // above. A null still counts as the field's first occurrence, so a second "llm" is a duplicate.
  const std::pair<std::string, std::string> sample_cases[] = {
      {R"({"n":-1})", "n: invalid value: integer `-1`, expected u32 at line 1 column 7"},
      {R"({"n":4294967296})", "n: invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
      {R"({"n":1.5})", "n: invalid type: floating point `1.5`, expected u32 at line 1 column 8"},
      {R"({"n":1e3})", "n: invalid type: floating point `1000.0`, expected u32 at line 1 column 8"},
      {R"({"n":"1"})", "n: invalid type: string \"1\", expected u32 at line 1 column 8"},
      {R"({"n":-0})", "n: invalid type: floating point `-0.0`, expected u32 at line 1 column 7"},
      {R"({"n":1e400})", "n: number out of range at line 1 column 10"},
      {R"({"n":1,"flag":null})", "flag: invalid type: null, expected a boolean at line 1 column 18"},
      {R"({"n":1,"llm":{}})", "llm: missing field `base_url` at line 1 column 15"},
      {R"({"n":1,"llm":null,"llm":null})", "duplicate field `llm` at line 1 column 23"},
      {R"({"n":1,"ports":[1,70000]})", "ports[1]: invalid value: integer `70000`, expected u16 at line 1 column 23"},
      {R"({"n":1,"ports":{}})", "ports: invalid type: map, expected a sequence at line 1 column 15"},
      {R"({"n":1,"llm":{"base_url":"x" 5}})", "llm.?: expected `,` or `}` at line 1 column 30"},
      {R"([1])", "invalid length 1, expected struct Sample with 5 elements at line 1 column 3"},
      {R"([1,null])", "ok"},
      {R"([1,null,true,[],{},2])", "trailing characters at line 1 column 20"},
      {R"({"n":1,"extra":[1,{"a":tru}]})", "extra[1].a: expected ident at line 1 column 27"},
  };
  for (const auto& [in, out] : sample_cases) EXPECT_EQ(error_of<Sample>(in), out) << in;
}

TEST(JsonReader, ReadsEveryFormToTheSameRecord) {
  // The object form takes keys in any order and skips unknown ones, nested content included.
  const Sample a = read<Sample>(R"({"ports":[1,2],"n":7,"unknown":{"deep":[{}]},"llm":{"base_url":"u"}})");
  // The array form goes by position: n, llm, flag, ports. The last element, extra, is left out and
  // takes its default, and the nested record may be an array as well.
  const Sample b = read<Sample>(R"([7,["u",null],false,[1,2]])");
  for (const Sample* s : {&a, &b}) {
    EXPECT_EQ(s->n, 7u);
    ASSERT_TRUE(s->llm);
    EXPECT_EQ(s->llm->base_url, "u");
    EXPECT_FALSE(s->llm->api_key);
    EXPECT_EQ(s->ports, (std::vector<uint16_t>{1, 2}));
    EXPECT_TRUE(s->extra.is_null());
  }
  EXPECT_EQ(read<Code>(R"({"code":"\u4e2d\ud83d\ude00\n"})").code, "中😀\n");
}

// Repeats open, then inner, then close: two levels of "[" and "]" give "[[]]", and two levels of
// {"a": around 1 give {"a":{"a":1}}.
std::string nested(int levels, std::string_view open, std::string_view close,
                   std::string_view inner = "") {
  std::string s;
  for (int i = 0; i < levels; ++i) s += open;
  s += inner;
  for (int i = 0; i < levels; ++i) s += close;
  return s;
}

TEST(JsonReader, DepthLimitCountsRecordsAndFreeValuesAlike) {
  // The record's own brace is level 1: 126 more levels of free value are fine, 127 more are not.
  EXPECT_EQ(error_of<Sample>("{\"n\":1,\"extra\":" + nested(126, "[", "]") + "}"), "ok");
  std::string deep_path = "extra";
  // The bracket that goes too deep is the 127th, which lies inside 126 arrays, hence 126 index
  // steps in the path. Its column is 142: the 15 bytes of {"n":1,"extra": and then 127 brackets.
  for (int i = 0; i < 126; ++i) deep_path += "[0]";
  EXPECT_EQ(error_of<Sample>("{\"n\":1,\"extra\":" + nested(127, "[", "]") + "}"),
            deep_path + ": recursion limit exceeded at line 1 column 142");
  // Without a record around it, a free value may use all 127 levels itself. The dump has 254
  // characters, one opening and one closing bracket for each level.
  EXPECT_EQ(read_value(nested(127, "[", "]")).dump().size(), 254u);
  try {
    read_value(nested(128, "[", "]"));
    FAIL();
  } catch (const ReadError& e) {
    EXPECT_EQ(e.reason(), "recursion limit exceeded");
    EXPECT_EQ(e.category(), Category::Syntax);
  }
  // Unknown keys are skipped without recursion and without a limit.
  EXPECT_EQ(error_of<Code>("{\"code\":\"1\",\"x\":" + nested(100000, "[", "]") + "}"), "ok");
  EXPECT_EQ(error_of<Code>("{\"code\":\"1\",\"x\":" + nested(100000, "{\"a\":", "}", "1") + "}"), "ok");
}

TEST(JsonReader, AReadErrorIsAnErrorOfItsCategorysKind) {
  // The first text breaks off before the value and is a syntax error; the second is well-formed
  // but holds a number where a string belongs, which is a content error.
  const std::pair<std::string, ErrorKind> cases[] = {
      {"{\"code\":", ErrorKind::json_syntax},
      {"{\"code\":1}", ErrorKind::json_content},
  };
  for (const auto& [text, kind] : cases) {
    try {
      read<Code>(text);
      ADD_FAILURE() << text;
    } catch (const Error& e) {  // caught as the program's one error type
      EXPECT_EQ(e.kind(), kind) << text;
      EXPECT_EQ(e.joined(), error_of<Code>(text));
      // Adding context must not change the kind, so callers can still tell the two apart after
      // wrapping.
      EXPECT_EQ(e.context("解析 x").kind(), kind);
    }
  }
}

// One declaration reads and writes: the written forms follow the fields' Write rules.
struct Written {
  // Declared first but last in alphabetical order, so the ordered and the sorted output differ.
  std::string z;
  std::optional<std::string> absent_null;
  std::optional<uint16_t> absent_left_out;
  std::string empty_left_out;
  std::vector<Code> codes;
  static const Schema<Written>& json_schema() {
    // Two absent optionals are written differently: with Write::always the key appears with null,
    // while the defaulted one is left out. Write::unless_empty drops an empty string in the same
    // way.
    static const Schema<Written> s("Written", {
        required("z", &Written::z),
        optional("absent_null", &Written::absent_null, Write::always),
        defaulted("absent_left_out", &Written::absent_left_out),
        defaulted("empty_left_out", &Written::empty_left_out, Write::unless_empty),
        defaulted("codes", &Written::codes),
    });
    return s;
  }
};

TEST(JsonRecord, WritersFollowTheDeclaration) {
  Written w{"last", std::nullopt, std::nullopt, "", {{"a"}}};
  EXPECT_EQ(compact(to_ordered_json(w)), R"({"z":"last","absent_null":null,"codes":[{"code":"a"}]})");
  EXPECT_EQ(compact(to_sorted_json(w)), R"({"absent_null":null,"codes":[{"code":"a"}],"z":"last"})");
  w.absent_null = "x";
  w.absent_left_out = 7;
  w.empty_left_out = "y";
  const std::string full =
      R"({"z":"last","absent_null":"x","absent_left_out":7,"empty_left_out":"y","codes":[{"code":"a"}]})";
  EXPECT_EQ(compact(to_ordered_json(w)), full);
  // Reading the full text and writing it again must give the same bytes, so neither direction
  // loses or reorders a field.
  const Written back = read<Written>(full);
  EXPECT_EQ(compact(to_ordered_json(back)), full);
  // The byte 0xFF cannot occur in UTF-8. The writer puts the replacement character U+FFFD (EF BF
  // BD) in its place instead of failing.
  EXPECT_EQ(pretty(to_ordered_json(Code{"\xff"})), "{\n  \"code\": \"\xef\xbf\xbd\"\n}");
}

TEST(JsonReader, FreeValuesSortKeysAndKeepTheLaterDuplicate) {
  // 18446744073709551616 is 2^64, one more than the largest unsigned 64-bit integer, so it is kept
  // as a floating-point number. Of the two values for "b" the later one wins.
  const nlohmann::json v = read_value(R"({"b":1,"a":[true,null,-2,2.5,18446744073709551616],"b":"x"})");
  EXPECT_EQ(v.dump(), R"({"a":[true,null,-2,2.5,1.8446744073709552e+19],"b":"x"})");
  EXPECT_TRUE(v["a"][2].is_number_integer());
  EXPECT_TRUE(v["a"][4].is_number_float());
}

TEST(JsonReader, CategoriesSeparateSyntaxFromContent) {
  const auto category = [](std::string_view text) {
    try {
      read<Code>(text);
    } catch (const ReadError& e) {
      return e.category();
    }
    return Category::Syntax;
  };
  // Content means that the JSON is well-formed as far as it was read but does not fit the record.
  // Input that breaks off, or text after a complete record, is Syntax.
  EXPECT_EQ(category("{}"), Category::Content);
  EXPECT_EQ(category("[1]"), Category::Content);
  EXPECT_EQ(category("{"), Category::Syntax);
  EXPECT_EQ(category(R"({"code":"1"} x)"), Category::Syntax);
}

}  // namespace
}  // namespace pxk::json
