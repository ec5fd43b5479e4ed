/*
 * Builds the table that maps the assistant's settings, chat and session paths to their handlers.
 * Each handler is wrapped by `on` together with the shared application state, and the finished
 * table is returned to the caller.
 */
#include "server/agent_api/router.hpp"

#include "server/agent_api/chat_turn.hpp"
#include "server/agent_api/connection_test.hpp"
#include "server/agent_api/conversation_routes.hpp"
#include "server/agent_api/settings_routes.hpp"
#include "server/state_handler.hpp"

namespace pxk::server::agent_api {

http::Routes router(const std::shared_ptr<AppState>& state) {
  http::Routes routes;
  routes.get("/api/v1/settings", on(state, get_settings));
  routes.put("/api/v1/settings", on(state, put_settings));
  routes.post("/api/v1/settings/test", on(state, post_settings_test));
  routes.post("/api/v1/agent/chat", on(state, post_chat));
  // The `{id}` path is registered for three methods, so the HTTP method alone decides between
  // reading, deleting and patching a session.
  routes.get("/api/v1/agent/sessions", on(state, get_sessions))
      .get("/api/v1/agent/sessions/{id}", on(state, get_session))
      .del("/api/v1/agent/sessions/{id}", on(state, delete_session))
      .patch("/api/v1/agent/sessions/{id}", on(state, patch_session))
      .post("/api/v1/agent/sessions/{id}/restore", on(state, post_restore))
      .post("/api/v1/agent/sessions/{id}/fork", on(state, post_fork))
      .post("/api/v1/agent/sessions/{id}/feedback", on(state, post_feedback));
  return routes;
}

}  // namespace pxk::server::agent_api
