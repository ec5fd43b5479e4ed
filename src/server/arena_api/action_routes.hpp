#pragma once
// The /api/v1/arena/* routes that send an action: they open a Pexara Arena session or carry one
// on, each answered with the SessionReply of the service's reply (session_reply fills the caches
// on the way), every Pexara Arena failure through error_status.

#include "server/app_state.hpp"
#include "server/http/message.hpp"

namespace pxk::arena_api {

// The shared order of the routes below that send an action: the body and the route's own checks
// (a refused body costs no probe), a fresh machine profile (500), the client (400), the action —
// a free-form object, keys in byte order — sent with send_action, then the SessionReply or the
// failure through error_status. Texts that leave the PC are cut and masked by arena::redact
// with a byte bound per field.

// GET /api/v1/arena/profile: 200 with the machine profile the actions send (fresh_profile), or
// its 500.
server::http::Response get_profile(server::AppState& state, server::http::Request& request);

// POST /api/v1/arena/ask, body Question: {"action": "ask", "language", "profile", "question":
// the question as sent, masked to 4000 bytes} in a new session. An empty question is sent.
server::http::Response post_ask(server::AppState& state, server::http::Request& request);

// POST /api/v1/arena/sessions, body Need: 400 "need 不能为空" for a blank need; else {"action":
// "start", "language", "need": its first 2000 characters as sent (untrimmed, unmasked),
// "profile"} in a new session.
server::http::Response post_sessions(server::AppState& state, server::http::Request& request);

// POST /api/v1/arena/guided, a raw body of any content type: blank (ASCII white space) or one JSON
// value, else 400 "请求体不是合法 JSON：<the reader's text>"; a text `need` of a top-level object,
// trimmed, is the need. {"action": "start", "guided": true, "language", "need": the need masked
// to 2000 bytes (left out when empty), "profile"} in a new session.
server::http::Response post_guided(server::AppState& state, server::http::Request& request);

// POST /api/v1/arena/sessions/{sid}/answer, body Text: {"action": "answer", "profile", "text": the
// text as sent, masked to 4000 bytes} in session sid (no language). An empty text is sent.
server::http::Response post_answer(server::AppState& state, server::http::Request& request);

// POST /api/v1/arena/sessions/{sid}/choose, body Choice: 400 "choice 不能为空" for a blank choice;
// else {"action": "choose", "choice": the choice as sent, masked to 2000 bytes, "profile", "stage"
// as sent} in session sid (no language).
server::http::Response post_choose(server::AppState& state, server::http::Request& request);

}  // namespace pxk::arena_api
