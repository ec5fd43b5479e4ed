#pragma once
// How a failed Pexara Arena call reaches a client of the local API: one server::ApiError whose
// message is the error chain text and whose status the wording of that text chooses. The client's
// texts are the interface here ("还没有登录…", "…凭据已失效…", "…限流…", "本机没有会话…"), so they
// are searched for, never reworded.

#include <exception>

#include "server/api_error.hpp"

namespace pxk::arena_link {

// The chain text (a pxk::Error's message and causes joined with ": ", any other exception's own
// text) with the first status that matches anywhere in it: "还没有登录" or "凭据已失效" 401, "限流"
// 429, "本机没有会话" 404, else 502.
server::ApiError error_status(const std::exception& error);

}  // namespace pxk::arena_link
