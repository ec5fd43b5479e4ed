/*
 * Checks how an error with nested causes is turned into text and how its kind is carried along.
 * Causes come from a string, a nested Error, context(), with_cause() or an exception caught by
 * with_context(). The outermost message comes first and the deepest cause last, in the multi-line
 * report() as well as in the colon-separated joined(), which what() must match.
 */
#include "common/error.hpp"

#include <gtest/gtest.h>

namespace pxk {
namespace {

TEST(Error, ReportAndJoinedForms) {
  struct Case {
    Error error;
    std::string report;
    std::string joined;
  };
  // A single cause is printed without a number. Two or more are numbered from 0, and the further
  // lines of a cause are indented to sit under its text.
  const Case cases[] = {
      {Error("A"), "Error: A\n", "A"},
      {Error("A", std::string("B")), "Error: A\n\nCaused by:\n    B\n", "A: B"},
      {Error("A", Error("B", std::string("C"))), "Error: A\n\nCaused by:\n    0: B\n    1: C\n",
       "A: B: C"},
      {Error("A", std::string("line1\nline2")), "Error: A\n\nCaused by:\n    line1\n    line2\n",
       "A: line1\nline2"},
      {Error("A", Error("B", std::string("x\ny"))),
       "Error: A\n\nCaused by:\n    0: B\n    1: x\n       y\n", "A: B: x\ny"},
      // A last cause added below the chain comes after every other cause.
      {Error("B", std::string("C")).context("A").with_cause("tail:\nx"),
       "Error: A\n\nCaused by:\n    0: B\n    1: C\n    2: tail:\n       x\n", "A: B: C: tail:\nx"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.report(), c.report);
    EXPECT_EQ(c.error.joined(), c.joined);
    EXPECT_STREQ(c.error.what(), c.joined.c_str());
  }
}

TEST(Error, ElevenCausesAlignTheirNumbers) {
  Error e("last");
  // Each context() goes around the chain, so counting down from 9 leaves c0 outermost. With "top"
  // as the message, the causes are c0 to c9 and then "last", numbered 0 to 10.
  for (int i = 9; i >= 0; --i) e = e.context(std::string("c").append(std::to_string(i)));
  e = e.context("top");
  const std::string r = e.report();
  EXPECT_NE(r.find("\n    0: c0\n"), std::string::npos);
  // The numbers are right-aligned in five columns, so 10 has one space less before it than 0.
  EXPECT_NE(r.find("\n   10: last\n"), std::string::npos);
}

TEST(Error, WithContextWrapsAnyException) {
  try {
    with_context("读取 x", [] { throw std::runtime_error("boom"); });
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.joined(), "读取 x: boom");
    EXPECT_EQ(e.causes(), std::vector<std::string>{"boom"});
  }
  EXPECT_EQ(with_context("ctx", [] { return 7; }), 7);
}

TEST(Error, TheKindSurvivesEveryLayerOfContext) {
  EXPECT_EQ(Error("A").kind(), ErrorKind::other);
  const Error cancelled = Error::cancelled();
  EXPECT_EQ(cancelled.joined(), "request cancelled");
  EXPECT_TRUE(cancelled.is_cancelled());
  const Error wrapped = cancelled.context("下载失败").context("部署失败");
  EXPECT_TRUE(wrapped.is_cancelled());
  EXPECT_TRUE(wrapped.with_cause("detail").is_cancelled());
  EXPECT_EQ(wrapped.joined(), "部署失败: 下载失败: request cancelled");
  try {
    // The inner message, its cause and its kind must all come through the added layer.
    with_context("读取 x", [] { throw Error("timed out", "detail", ErrorKind::http_timeout); });
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::http_timeout);
    EXPECT_EQ(e.joined(), "读取 x: timed out: detail");
  }
  // Another exception has no kind of its own.
  try {
    with_context("读取 x", [] { throw std::runtime_error("boom"); });
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::other);
  }
}

}  // namespace
}  // namespace pxk
