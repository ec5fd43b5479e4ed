#pragma once
// The login requirement of the local API's guarded routes (deploying, the online model chat, the
// Pexara Arena routes): a token must be held, and Pexara Arena must not reject it. No answer is
// cached: each guarded request asks again, so a revoked or restored login counts at once.

#include <memory>

#include "core/arena/client.hpp"
#include "core/context.hpp"
#include "server/app_state.hpp"
#include "server/http/router.hpp"

namespace pxk::arena_link {

// A new Pexara Arena client for `ctx`, or server::ApiError 400 with the error chain text of the
// client error (the agent-address rule, or the HTTP library's own error).
arena::ArenaClient service_client(const Context& ctx);

// Throws server::ApiError, which the guarded handler answers unchanged, in this order:
//   400 service_client's error;
//   401 "请先登录：运行 pxk login，在浏览器里用 GitHub 登录 Pexara Arena" when no token is held (nothing
//       is sent);
//   401 "登录已失效或设备已被吊销，请重新运行 pxk login" when Pexara Arena answers the token check
//       (<origin>/api/device/me) with 401.
// Returns when any other status comes back and also when Pexara Arena cannot be reached: the local
// token is then enough. At most one request; takes no lock and keeps nothing.
void check_login(const Context& ctx);

// The route layer that runs check_login on the state's context before the route's handler.
server::http::Layer require_login(std::shared_ptr<const server::AppState> state);

}  // namespace pxk::arena_link
