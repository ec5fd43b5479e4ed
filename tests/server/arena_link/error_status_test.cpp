/*
 * Checks how an error chain, joined with ": ", becomes an ApiError whose message is that text and
 * whose status follows from words found in it, 502 when none is known.
 */
#include "server/arena_link/error_status.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/error.hpp"

namespace pxk::arena_link {
namespace {

TEST(ErrorStatus, TheFirstMatchingWordAnywhereInTheChainChoosesTheStatus) {
  struct Case {
    Error error;
    int status;
    const char* message;
  };
  // The fourth text holds the words of both 429 and 401 and gets 401 although the 429 word stands
  // first: the order of the rules decides, not the position in the text.
  const Case cases[] = {
      {Error("还没有登录（pxk login，用 GitHub 登录 Pexara Arena）"), 401,
       "还没有登录（pxk login，用 GitHub 登录 Pexara Arena）"},
      {Error("Pexara Arena 凭据已失效，请重新登录（pxk login）"), 401,
       "Pexara Arena 凭据已失效，请重新登录（pxk login）"},
      {Error("Pexara Arena 限流，120 秒后再试"), 429, "Pexara Arena 限流，120 秒后再试"},
      {Error("Pexara Arena 限流，凭据已失效"), 401, "Pexara Arena 限流，凭据已失效"},
      {Error("读取会话", Error("本机没有会话 s1 的任务号")), 404,
       "读取会话: 本机没有会话 s1 的任务号"},
      {Error("连不上 Pexara Arena", "Couldn't connect to server"), 502,
       "连不上 Pexara Arena: Couldn't connect to server"},
      {Error("Pexara Arena 错误：Task not found"), 502, "Pexara Arena 错误：Task not found"},
  };
  for (const Case& c : cases) {
    const server::ApiError e = error_status(c.error);
    EXPECT_EQ(e.status(), c.status) << c.message;
    EXPECT_EQ(e.message(), c.message);
  }
  EXPECT_EQ(error_status(std::runtime_error("boom")).status(), 502);
  EXPECT_EQ(error_status(std::runtime_error("boom")).message(), "boom");
}

}  // namespace
}  // namespace pxk::arena_link
