#include "common/discovery.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/scoped_env.hpp"

namespace pxk::discovery {
namespace {

const Discovery kRecord{"http://127.0.0.1:13400", std::string(48, 'a'), 4242, "0.3.0", "1"};

TEST(Discovery, WritesTheFiveKeysInOrderAndReadsThemBack) {
  const std::string text = to_pretty(kRecord);
  EXPECT_EQ(text, "{\n  \"url\": \"http://127.0.0.1:13400\",\n  \"token\": \"" + std::string(48, 'a') +
                      "\",\n  \"pid\": 4242,\n  \"version\": \"0.3.0\",\n  \"api_version\": \"1\"\n}");
  EXPECT_EQ(parse(text), kRecord);
}

TEST(Discovery, OnlyACompleteRecordCounts) {
  const std::string tail = R"("version":"0.3.0","api_version":"1")";
  struct Case {
    std::string text;
    bool complete;
  };
  const Case cases[] = {
      {R"({"url":"u","token":"t","pid":4294967295,)" + tail + R"(,"extra":{"x":[1]}})", true},
      {R"({"api_version":"1","version":"0.3.0","pid":0,"token":"t","url":"u","url2":1,"url2":2})", true},
      {R"({"url":"u","token":"t",)" + tail + "}", false},                           // no pid
      {R"({"url":"u","token":"t","pid":4294967296,)" + tail + "}", false},          // too big
      {R"({"url":"u","token":"t","pid":-1,)" + tail + "}", false},
      {R"({"url":"u","token":"t","pid":1.0,)" + tail + "}", false},
      {R"({"url":"u","token":"t","pid":"1",)" + tail + "}", false},
      {R"({"url":null,"token":"t","pid":1,)" + tail + "}", false},
      {R"({"url":"u","url":"v","token":"t","pid":1,)" + tail + "}", false},         // repeated
      {R"({"url":"u","token":"t","pid":1,)" + tail + "} x", false},
      {R"({"url":"u","token":"t","pid":1,)" + tail, false},
      {"[]", false},
      {"", false},
      {"{\"url\":\"\xff\",\"token\":\"t\",\"pid\":1," + tail + "}", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text).has_value(), c.complete) << c.text;
}

TEST(Discovery, ReadsTheDataHomesFile) {
  testing::TempDir dir;
  EXPECT_EQ(daemon_json_path(dir.path()), dir.path() / "daemon.json");
  EXPECT_EQ(read_discovery(dir.path()), std::nullopt);
  std::ofstream(dir.path() / "daemon.json") << to_pretty(kRecord);
  EXPECT_EQ(read_discovery(dir.path()), kRecord);
  std::ofstream(dir.path() / "daemon.json") << "{";
  EXPECT_EQ(read_discovery(dir.path()), std::nullopt);
}

}  // namespace
}  // namespace pxk::discovery
