#pragma once
// Reading a Pexara Arena session back: the route that collects a reply that came late (the send
// that gave up has stored its task id) or refills the caches after a restart.

#include "server/app_state.hpp"
#include "server/http/message.hpp"

namespace pxk::arena_api {

// GET /api/v1/arena/sessions/{sid}: one GetTask for the task id stored with the session, answered
// at once whatever the task's state (no polling, no action, no machine profile, nothing written
// to the session record). No stored task id: 404 "本机没有会话 {sid} 的任务号", nothing sent.
server::http::Response get_session(server::AppState& state, server::http::Request& request);

}  // namespace pxk::arena_api
