/*
 * Checks how a server error becomes an HTTP answer: the status is passed on, and the message is
 * wrapped in a JSON error object. Internal errors take status 500 and flatten their chain of
 * causes into one message.
 */
#include "server/api_error.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/error.hpp"

namespace pxk::server {
namespace {

TEST(ApiError, AnswersSortedCompactJsonWithTheLoginCodeOnlyFor401AboutTheLogin) {
  struct Case {
    uint16_t status;
    std::string message, body;
  };
  // The login code needs both the 401 status and the login message: a 401 about the token and a
  // 400 with the login text go without it.
  const Case cases[] = {
      {401, "缺少或错误的 token（见 daemon.json）",
       R"({"error":{"message":"缺少或错误的 token（见 daemon.json）"}})"},
      {401, "还没有登录 Pexara Arena",
       R"({"error":{"code":"login_required","message":"还没有登录 Pexara Arena"}})"},
      {400, "还没有登录 Pexara Arena", R"({"error":{"message":"还没有登录 Pexara Arena"}})"},
      {404, "没有任务 job-1", R"({"error":{"message":"没有任务 job-1"}})"},
      {500, "a\"b\n\x01", R"({"error":{"message":"a\"b\n\u0001"}})"},
  };
  for (const Case& c : cases) {
    const http::Response r = ApiError(c.status, c.message).into_response();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.content_type, "application/json");
    EXPECT_EQ(r.body, c.body);
  }
}

TEST(ApiError, InternalJoinsTheErrorChain) {
  // The context added last comes first in the joined text.
  const Error chain = Error("inner", "root cause").context("outer");
  const ApiError e = ApiError::internal(chain);
  EXPECT_EQ(e.status(), 500);
  EXPECT_EQ(e.message(), "outer: inner: root cause");
  EXPECT_EQ(ApiError::internal(std::runtime_error("plain")).message(), "plain");
  EXPECT_EQ(ApiError::internal(Error("alone")).message(), "alone");
}

}  // namespace
}  // namespace pxk::server
