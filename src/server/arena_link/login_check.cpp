/*
 * Turns a failed login check into an HTTP answer: the layer runs the check before the route's
 * handler, and an ApiError thrown by it means that handler is not run.
 */
#include "server/arena_link/login_check.hpp"

#include "common/error.hpp"
#include "core/arena/account.hpp"
#include "server/api_error.hpp"

namespace pxk::arena_link {

arena::ArenaClient service_client(const Context& ctx) {
  try {
    return arena::ArenaClient(ctx);
  } catch (const Error& e) {
    throw server::ApiError(400, e.joined());
  } catch (const std::exception& e) {
    throw server::ApiError(400, e.what());
  }
}

void check_login(const Context& ctx) {
  const arena::ArenaClient client = service_client(ctx);
  try {
    arena::signed_in_me(client);  // passes while Pexara Arena cannot be reached
  } catch (const Error& e) {
    // A cancelled call says nothing about the login, so it goes on unchanged instead of becoming a
    // 401.
    if (e.is_cancelled()) throw;
    throw server::ApiError(401, e.joined());
  }
}

server::http::Layer require_login(std::shared_ptr<const server::AppState> state) {
  return [state = std::move(state)](server::http::Request& request,
                                    const server::http::Next& next) {
    check_login(state->context);
    return next(request);
  };
}

}  // namespace pxk::arena_link
