#pragma once
// The routes on stored conversations: list, open, delete, rename, restore to a turn, fork from a
// turn, rate a turn. They work on the conversation store alone (no chat model, no Pexara Arena,
// no login) and save through it, so of a change made here and a chat turn of the same
// conversation the later save wins. A body is read before the conversation is looked up: a body
// that cannot be read is refused even for an unknown id.
//
// Errors are ApiErrors: 404 "没有对话 <id>" when the store has no readable conversation for the
// path's id, 400 "没有这一轮" for a turn the conversation does not have, 400 "标题不能为空".

#include "server/app_state.hpp"
#include "server/http/message.hpp"

namespace pxk::server::agent_api {

// GET /api/v1/agent/sessions: {"sessions": the store's list}.
http::Response get_sessions(AppState& state);
// GET /api/v1/agent/sessions/{id}: the whole view; nothing is saved.
http::Response get_session(AppState& state, http::Request& request);
// DELETE /api/v1/agent/sessions/{id}: {"deleted": id}, whether or not it existed.
http::Response delete_session(AppState& state, http::Request& request);
// PATCH /api/v1/agent/sessions/{id}, RenameIn: the title trimmed and cut to 80 characters;
// `updated` stays. {"id", "title"}.
http::Response patch_session(AppState& state, http::Request& request);
// POST …/{id}/restore, TurnIn: the whole view of the rolled-back conversation with
// `restored_message`, the user text of the turn rolled back.
http::Response post_restore(AppState& state, http::Request& request);
// POST …/{id}/fork, TurnIn: the whole view of the new conversation; the source is not touched.
http::Response post_fork(AppState& state, http::Request& request);
// POST …/{id}/feedback, FeedbackIn: sets the turn's rating ("up", "down", anything else clears
// it), appends its feedback line, saves; `updated` stays. {"ok": true, "rating"}.
http::Response post_feedback(AppState& state, http::Request& request);

}  // namespace pxk::server::agent_api
