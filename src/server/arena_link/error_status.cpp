#include "server/arena_link/error_status.hpp"

#include <string>
#include <string_view>

namespace pxk::arena_link {

namespace {

uint16_t status_of(std::string_view text) {
  const auto has = [&](std::string_view word) { return text.find(word) != std::string_view::npos; };
  if (has("还没有登录") || has("凭据已失效")) return 401;
  if (has("限流")) return 429;
  if (has("本机没有会话")) return 404;
  return 502;
}

}  // namespace

server::ApiError error_status(const std::exception& error) {
  // The chain text is the one of every error answer.
  std::string text = server::ApiError::internal(error).message();
  const uint16_t status = status_of(text);
  return server::ApiError(status, std::move(text));
}

}  // namespace pxk::arena_link
