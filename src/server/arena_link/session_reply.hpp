#pragma once
// Every Pexara Arena reply the service hands out goes through session_reply: it becomes the one
// answer the page and the assistant read (SessionReply), and on the way the session's latest plan
// and every step and fix step it offered are remembered in server::AppState, for the step run and
// the register route of later requests. These are the only writers of server::AppState.plans and
// .steps.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/arena/task_reply.hpp"
#include "server/app_state.hpp"

namespace pxk::arena_link {

// Whether this process runs with administrator rights: asked once per process (agent::is_admin),
// on first use by anyone; later callers wait for that first answer and reuse it, even when the
// user's rights have changed since.
bool process_is_admin();

// The SessionReply of `reply`, keys in byte order: admin (the process's administrator answer,
// asked once per process), fixes (fix_options_json), platform "windows", result (the reply's
// data), schema, session_id, state, steps (the plan steps with their own ids), summary (the
// reply's text). Caches first, keyed by the reply's context id: a plan reply replaces the
// session's plan; the plan steps and the qualified fix steps, when there are any, are merged
// into the session's step map (same id replaced, the rest kept). Never fails on any reply shape.
nlohmann::json session_reply(server::AppState& state, arena::TaskReply reply);

// The session's cached plan, whatever its JSON type; else the `plan` object of `current_state`
// in the session's stored record (read afresh each time, never cached); else none.
std::optional<nlohmann::json> plan_for_session(server::AppState& state,
                                               const std::string& session_id);

}  // namespace pxk::arena_link
