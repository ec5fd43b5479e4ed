/*
 * Checks the text form of the service's discovery record and its reading from strings and from the
 * data home. Writing gives an object with a fixed key order; reading takes that object or an array
 * of the five values. The strict reader reports why a text is refused, while parse and
 * read_discovery turn a refusal into no record, so callers treat a damaged file like a missing
 * one.
 */
#include "common/discovery.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/error_of.hpp"
#include "support/scoped_env.hpp"

namespace pxk::discovery {
namespace {

// The array cases below spell out these same values, so a change here must be made there too.
const Discovery kRecord{"http://127.0.0.1:13400", std::string(48, 'a'), 4242, "0.3.0", "1"};

TEST(Discovery, WritesTheFiveKeysInOrderAndReadsThemBack) {
  const std::string text = to_pretty(kRecord);
  EXPECT_EQ(text,
            "{\n  \"url\": \"http://127.0.0.1:13400\",\n  \"token\": \"" + std::string(48, 'a') +
                "\",\n  \"pid\": 4242,\n  \"version\": \"0.3.0\",\n  \"api_version\": \"1\"\n}");
  EXPECT_EQ(parse(text), kRecord);
}

TEST(Discovery, OnlyACompleteRecordCounts) {
  // Shared by the cases so that they differ only in url, token and pid.
  const std::string tail = R"("version":"0.3.0","api_version":"1")";
  struct Case {
    std::string text;
    bool complete;
  };
  // The pid must be an unsigned 32-bit integer: 4294967295 is the largest accepted, and
  // 4294967296, -1, 1.0 and "1" are refused. Unknown keys are skipped even when repeated, but a
  // repeated known key is an error.
  const Case cases[] = {
      {R"({"url":"u","token":"t","pid":4294967295,)" + tail + R"(,"extra":{"x":[1]}})", true},
      {R"({"api_version":"1","version":"0.3.0","pid":0,"token":"t","url":"u","url2":1,"url2":2})",
       true},
      {R"({"url":"u","token":"t",)" + tail + "}", false},                   // no pid
      {R"({"url":"u","token":"t","pid":4294967296,)" + tail + "}", false},  // too big
      {R"({"url":"u","token":"t","pid":-1,)" + tail + "}", false},
      {R"({"url":"u","token":"t","pid":1.0,)" + tail + "}", false},
      {R"({"url":"u","token":"t","pid":"1",)" + tail + "}", false},
      {R"({"url":null,"token":"t","pid":1,)" + tail + "}", false},
      {R"({"url":"u","url":"v","token":"t","pid":1,)" + tail + "}", false},  // repeated
      {R"({"url":"u","token":"t","pid":1,)" + tail + "} x", false},
      {R"({"url":"u","token":"t","pid":1,)" + tail, false},
      {"[]", false},
      {"", false},
      {"{\"url\":\"\xff\",\"token\":\"t\",\"pid\":1," + tail + "}", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text).has_value(), c.complete) << c.text;
}

// The one reader of daemon.json: every program that looks for the service (the service itself,
// `pxk shutdown`, the launcher) takes both forms and gives the reading rules' own texts.
TEST(Discovery, ReadsTheObjectAndTheArrayFormWithTheReadingRulesTexts) {
  const std::string token(48, 'a');
  struct Case {
    std::string text;
    std::string error;  // empty: reads as kRecord
  };
  // Columns count from 1. In the four-value array the bracket, the quoted 22-letter url and a
  // comma end at 26, the quoted token and a comma at 77, the pid and a comma at 82, the version at
  // 89, so the closing bracket is column 90.
  const Case cases[] = {
      {"[\"http://127.0.0.1:13400\",\"" + token + "\",4242,\"0.3.0\",\"1\"]", ""},
      {" [\"http://127.0.0.1:13400\", \"" + token + "\", 4242, \"0.3.0\", \"1\"]\r\n\t", ""},
      {to_pretty(kRecord) + "\n\n", ""},
      {"[\"http://127.0.0.1:13400\",\"" + token + "\",4242,\"0.3.0\"]",
       "invalid length 4, expected struct Discovery with 5 elements at line 1 column 90"},
      {"[\"http://127.0.0.1:13400\",\"" + token + "\",4242,\"0.3.0\",\"1\",\"x\"]",
       "trailing characters at line 1 column 95"},
      {"[\"http://127.0.0.1:13400\",\"" + token + "\",\"4242\",\"0.3.0\",\"1\"]",
       "invalid type: string \"4242\", expected u32 at line 1 column 83"},
      {R"({"url":"u","token":"t","pid":1,"version":"0.3.0","api_version":1})",
       "invalid type: integer `1`, expected a string at line 1 column 64"},
      {R"({"pid":1,"version":"0.3.0","api_version":"1"})",
       "missing field `url` at line 1 column 45"},
      {R"({"url":"u","token":"t","pid":-1,"version":"0.3.0","api_version":"1"})",
       "invalid value: integer `-1`, expected u32 at line 1 column 31"},
      {R"({"url":"u","token":"t","pid":1,"version":"0.3.0","api_version":"1"}{})",
       "trailing characters at line 1 column 68"},
      {"7", "invalid type: integer `7`, expected struct Discovery at line 1 column 1"},
  };
  for (const Case& c : cases) {
    if (c.error.empty()) {
      EXPECT_EQ(parse(c.text), kRecord) << c.text;
    } else {
      // The same text goes through both readers: deserialize must give the exact message, parse
      // just no record.
      EXPECT_EQ(testing::error_of([&] { deserialize(c.text); }).joined(), c.error) << c.text;
      EXPECT_EQ(parse(c.text), std::nullopt) << c.text;
    }
  }
}

TEST(Discovery, ReadsTheDataHomesFile) {
  testing::TempDir dir;
  EXPECT_EQ(daemon_json_path(dir.path()), dir.path() / "daemon.json");
  EXPECT_EQ(read_discovery(dir.path()), std::nullopt);
  std::ofstream(dir.path() / "daemon.json") << to_pretty(kRecord);
  EXPECT_EQ(read_discovery(dir.path()), kRecord);
  // Opening the stream empties the file first, so each write replaces the previous record
  // entirely.
  std::ofstream(dir.path() / "daemon.json") << "{";
  EXPECT_EQ(read_discovery(dir.path()), std::nullopt);
  std::ofstream(dir.path() / "daemon.json")
      << R"(["http://127.0.0.1:13400",")" << std::string(48, 'a') << R"(",4242,"0.3.0","1"])";
  EXPECT_EQ(read_discovery(dir.path()), kRecord);
}

}  // namespace
}  // namespace pxk::discovery
