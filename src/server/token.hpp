#pragma once
// The Bearer token of a service run and the layer that checks it in front of every protected route.
// The token is taken from the Authorization header only, never from a query or a cookie.

#include <memory>
#include <string>
#include <string_view>

#include "server/app_state.hpp"
#include "server/http/router.hpp"

namespace pxk::server {

// 24 random bytes as 48 lowercase hexadecimal characters.
std::string new_token();

// True when `a` and `b` are equal, in a time that depends on their length only (no early exit at
// the first difference). Two empty texts are equal.
bool token_eq(std::string_view a, std::string_view b);

// The token layer, a group layer over the protected routes. It lets a request through only when
// its first Authorization header (spaces and tabs at the ends not counted) consists of visible
// ASCII and tabs, begins with exactly "Bearer " and continues with the state's token byte for
// byte. Anything else is answered 401 "缺少或错误的 token（见 daemon.json）" before the handler
// runs or any body byte is read.
http::Layer require_token(std::shared_ptr<const AppState> state);

}  // namespace pxk::server
