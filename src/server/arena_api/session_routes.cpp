/*
 * Fetches the current state of a session's task from Pexara Arena by its stored task id and
 * answers it in the same form as a reply to an action.
 */
#include "server/arena_api/session_routes.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "core/arena/session_store.hpp"
#include "core/arena/task_reply.hpp"
#include "core/arena/transport.hpp"
#include "server/arena_link/error_status.hpp"
#include "server/arena_link/login_check.hpp"
#include "server/arena_link/session_reply.hpp"

namespace pxk::arena_api {

server::http::Response get_session(server::AppState& state, server::http::Request& request) {
  const std::string& session_id = request.param("sid");
  const arena::ArenaClient client = arena_link::service_client(state.context);
  nlohmann::json task;
  try {
    // The id lookup shares the try block with the call, so a session without a stored task id also
    // gets its status from error_status. Building the client and parsing the task stay outside
    // that mapping.
    const std::string task_id = arena::task_id_of(state.context.config(), session_id);
    task = arena::a2a_call(client, "GetTask", {{"id", task_id}});
  } catch (const std::exception& e) {
    throw arena_link::error_status(e);
  }
  return server::http::Response::json(200,
                                      arena_link::session_reply(state, arena::parse_task(task)));
}

}  // namespace pxk::arena_api
