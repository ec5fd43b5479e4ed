#pragma once
// The login routes of the local API (/api/v1/login …): see, start, confirm and end the Pexara
// Arena login of this PC without the console. They stand behind the token layer only — they are
// how one logs in. The login itself is `arena.json`, shared with the console; beside it the
// service keeps the app-session marker, which says the user confirmed the login inside the app.
//
// Each route builds its own client first; an unusable agent address answers 400 with the error
// chain text (DELETE has removed the marker before that). Answers are free-form objects, keys in
// byte order.

#include "server/app_state.hpp"
#include "server/http/message.hpp"

namespace pxk::arena_api {

// GET /api/v1/login: the device status ({agent_url, detail (only when signed in), signed_in}),
// or {agent_url, offline: true, signed_in: whether a token is held} when Pexara Arena cannot be
// reached; plus app_session — whether anything exists at the marker's path when signed in, else
// false with the marker removed.
server::http::Response get_login(server::AppState& state, server::http::Request& request);

// POST /api/v1/login: starts a device login (with the held token, if any), hands the start answer
// to a background poll of its own that stores the token and turns the marker on, and answers
// {expires_in, user_code, verification_uri (the complete one when a text, else the plain one,
// else null)}. A verification address that is neither https nor http on a loopback host is
// refused with 502 and no poll: the page opens it in a window of its own origin. Pexara Arena's
// failures through error_status (502).
server::http::Response post_login(server::AppState& state, server::http::Request& request);

// DELETE /api/v1/login: removes the marker, revokes the stored token (never PEXARA_ARENA_TOKEN)
// and removes it and `account` from `arena.json`; {revoked, signed_in: false}. A failed save 500.
server::http::Response delete_login(server::AppState& state, server::http::Request& request);

// POST /api/v1/login/continue: the login check of the guarded routes (401 without a token or when
// Pexara Arena rejects it; an unreachable Pexara Arena passes), then the marker on and
// {app_session: true}.
server::http::Response post_login_continue(server::AppState& state, server::http::Request& request);

// POST /api/v1/login/email, body Email: registers the address trimmed and in lower case and keeps
// it pending; {email, expires_in, status: "code_sent"}. Every failure 400.
server::http::Response post_login_email(server::AppState& state, server::http::Request& request);

// POST /api/v1/login/verify, body Code: trades the mailed code for a token; {email, status:
// "registered"}. Every failure 400. The marker is left alone.
server::http::Response post_login_verify(server::AppState& state, server::http::Request& request);

}  // namespace pxk::arena_api
