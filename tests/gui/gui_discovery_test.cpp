#include "gui/discovery.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/scoped_env.hpp"

namespace pxk::gui {
namespace {

namespace fs = std::filesystem;

const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef";

// A record in the object form with `url` and `token` as given and the other keys as the service
// writes them, followed by `rest` inside the object.
std::string object(const std::string& url, const std::string& token, const std::string& rest = "") {
  return R"({"url":")" + url + R"(","token":")" + token +
         R"(","pid":42,"version":"0.3.0","api_version":"1")" + rest + "}";
}

std::string nested(int levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(ParseDiscovery, FormsTypesAndKeys) {
  const discovery::Discovery expected{"http://127.0.0.1:13400", kToken, 42, "0.3.0", "1"};
  struct Case {
    const char* what;
    std::string bytes;
    bool reads;
  } cases[] = {
      {"object", object("http://127.0.0.1:13400", kToken), true},
      {"white space around", " \t\r\n" + object("http://127.0.0.1:13400", kToken) + "\n ", true},
      {"extra keys of any type",
       object("http://127.0.0.1:13400", kToken, R"(,"x":{"y":[1,null]},"z":1.5)"), true},
      {"other order",
       R"({"api_version":"1","pid":42,"version":"0.3.0","token":")" + kToken +
           R"(","url":"http://127.0.0.1:13400"})",
       true},
      {"escapes decoded",
       R"({"url":"http:\/\/127.0.0.1:13400","token":")" + kToken +
           R"(","pid":42,"version":"0.3.\u0030","api_version":"1"})",
       true},
      {"array form", R"(["http://127.0.0.1:13400",")" + kToken + R"(",42,"0.3.0","1"])", true},
      {"array of four", R"(["http://127.0.0.1:13400",")" + kToken + R"(",42,"0.3.0"])", false},
      {"array of six", R"(["http://127.0.0.1:13400",")" + kToken + R"(",42,"0.3.0","1","x"])",
       false},
      {"no version",
       R"({"url":"http://127.0.0.1:13400","token":")" + kToken + R"(","pid":42,"api_version":"1"})",
       false},
      {"no api_version",
       R"({"url":"http://127.0.0.1:13400","token":")" + kToken + R"(","pid":42,"version":"0.3.0"})",
       false},
      {"repeated key", object("http://127.0.0.1:13400", kToken, R"(,"pid":43)"), false},
      {"pid as text",
       R"({"url":"http://127.0.0.1:13400","token":")" + kToken +
           R"(","pid":"42","version":"0.3.0","api_version":"1"})",
       false},
      {"pid negative",
       R"({"url":"http://127.0.0.1:13400","token":")" + kToken +
           R"(","pid":-1,"version":"0.3.0","api_version":"1"})",
       false},
      {"pid 1.0",
       R"({"url":"http://127.0.0.1:13400","token":")" + kToken +
           R"(","pid":1.0,"version":"0.3.0","api_version":"1"})",
       false},
      {"pid 1e2",
       R"({"url":"http://127.0.0.1:13400","token":")" + kToken +
           R"(","pid":1e2,"version":"0.3.0","api_version":"1"})",
       false},
      {"pid too big",
       R"({"url":"http://127.0.0.1:13400","token":")" + kToken +
           R"(","pid":4294967296,"version":"0.3.0","api_version":"1"})",
       false},
      {"pid null",
       R"({"url":"http://127.0.0.1:13400","token":")" + kToken +
           R"(","pid":null,"version":"0.3.0","api_version":"1"})",
       false},
      {"version a number",
       R"({"url":"http://127.0.0.1:13400","token":")" + kToken +
           R"(","pid":42,"version":3,"api_version":"1"})",
       false},
      {"empty", "", false},
      {"text after the value", object("http://127.0.0.1:13400", kToken) + "x", false},
      {"two values", object("http://127.0.0.1:13400", kToken) + "{}", false},
      {"not UTF-8",
       R"({"url":"http://127.0.0.1:13400","token":")" + kToken +
           "\",\"pid\":42,\"version\":\"0.3\xff\",\"api_version\":\"1\"}",
       false},
      {"half written", object("http://127.0.0.1:13400", kToken).substr(0, 40), false},
  };
  for (const Case& c : cases) {
    const auto d = parse_discovery(c.bytes);
    EXPECT_EQ(d.has_value(), c.reads) << c.what;
    if (c.reads && d) {
      EXPECT_EQ(*d, expected) << c.what;
    }
  }
}

// The launcher reads daemon.json as every other program does: a value under an ignored key is
// skipped at any depth, while a nested value in place of one of the five is refused.
TEST(ParseDiscovery, AnIgnoredValueIsSkippedAtAnyDepth) {
  const std::string record = "http://127.0.0.1:13400";
  EXPECT_TRUE(parse_discovery(object(record, kToken, ",\"x\":" + nested(127))));
  EXPECT_TRUE(parse_discovery(object(record, kToken, ",\"x\":" + nested(128))));
  EXPECT_TRUE(parse_discovery(object(record, kToken, ",\"x\":" + nested(100000))));
  EXPECT_TRUE(
      parse_discovery(object(record, kToken, ",\"x\":\"" + std::string(300, '[') + "\\\"\"")));
  EXPECT_FALSE(parse_discovery(R"({"url":[[]],"token":")" + kToken +
                               R"(","pid":42,"version":"0.3.0","api_version":"1"})"));
}

TEST(ParseDiscovery, OnlyALocalServiceAddressAndAServiceToken) {
  struct Case {
    std::string url, token;
    bool reads;
  } cases[] = {
      {"http://127.0.0.1:1", kToken, true},
      {"http://127.0.0.1:65535", kToken, true},
      {"http://127.0.0.1:65536", kToken, false},
      {"http://127.0.0.1:0", kToken, false},
      {"http://127.0.0.1:013400", kToken, false},
      {"http://127.0.0.1:", kToken, false},
      {"http://127.0.0.1:13400/", kToken, false},
      {"http://127.0.0.1:13400/x", kToken, false},
      {"http://127.0.0.1:134a0", kToken, false},
      {"https://127.0.0.1:13400", kToken, false},
      {"http://localhost:13400", kToken, false},
      {"http://10.0.0.1:13400", kToken, false},
      {"http://127.0.0.1:13400@evil.example", kToken, false},
      {"http://127.0.0.1:13400", kToken.substr(1), false},
      {"http://127.0.0.1:13400", kToken + "0", false},
      {"http://127.0.0.1:13400", "0123456789ABCDEF0123456789abcdef0123456789abcdef", false},
      {"http://127.0.0.1:13400", "0123456789abcdeg0123456789abcdef0123456789abcdef", false},
      {"http://127.0.0.1:13400", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_discovery(object(c.url, c.token)).has_value(), c.reads)
        << c.url << " " << c.token;
  }
}

TEST(ReadDiscovery, TheFileInTheHomeOrNothing) {
  testing::TempDir tmp;
  const fs::path home = tmp.path();
  EXPECT_FALSE(read_discovery(home));  // missing
  fs::create_directory(home / "daemon.json");
  EXPECT_FALSE(read_discovery(home));  // a folder
  fs::remove(home / "daemon.json");
  std::ofstream(home / "daemon.json") << object("http://127.0.0.1:13400", kToken);
  const auto d = read_discovery(home);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->url, "http://127.0.0.1:13400");
  EXPECT_EQ(page_address(*d), "http://127.0.0.1:13400/ui#token=" + kToken);
}

}  // namespace
}  // namespace pxk::gui
