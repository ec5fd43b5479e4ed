#pragma once
// Closing a finished plan in the local services list: register records the server that a
// deployment plan set up (the address comes from the plan Pexara Arena sent, never from the page)
// and looks whether it answers; removed applies what a removal plan took away. Neither reads a
// body, runs a command, takes the busy slot or sends anything to Pexara Arena; both leave a note
// in the assistant conversation that follows the session. state.json changes only through the
// deployment engine's locked update.

#include <chrono>

#include "server/app_state.hpp"
#include "server/http/message.hpp"

namespace pxk::arena_api {

// How long a registered server is given to answer GET {base_url}/models with a 2xx status.
inline constexpr std::chrono::seconds kRegisterReadyWindow{5};

// POST /api/v1/arena/sessions/{sid}/register: 404 "会话 {sid} 还没有方案" without a plan; the
// plan's engine, model and endpoint registered with the deployment record (400 with the error
// chain text when that fails); then the readiness check on the state's clock. 200
// {"deployment": the stored entry, "running"}; note "all plan steps done; service registered at
// {base_url} (model {served_model}), responding: {true|false}".
server::http::Response post_register(server::AppState& state, server::http::Request& request);

// POST /api/v1/arena/sessions/{sid}/removed: 400 "会话 {sid} 不是移除对话" unless the stored
// record's current_state.purpose is "remove"; the `removes` array of the plan (the cached one,
// else the stored current_state.plan) applied (400 with the error chain text on failure). 200
// {"removed_from_list": the frameworks taken off}; note "all removal steps done; removed from the
// local services list: {list joined by ", " | none (the services stay, without the removed
// items)}".
server::http::Response post_removed(server::AppState& state, server::http::Request& request);

}  // namespace pxk::arena_api
