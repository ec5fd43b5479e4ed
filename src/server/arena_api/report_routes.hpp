#pragma once
// Reports within a running Pexara Arena session: a failed step's error (answered, normally, by
// fixes whose steps are then cached under qualified ids and run like plan steps), and how the
// deployment turned out, which also closes the session on this PC. Both take a fresh machine
// profile (500 when it fails), build the client (400), send, and answer the SessionReply of the
// reply or the failure through error_status.

#include "server/app_state.hpp"
#include "server/http/message.hpp"

namespace pxk::arena_api {

// POST /api/v1/arena/sessions/{sid}/issue, body IssueReq: the report_issue action with the step id
// unchanged (it need not be known here) and the error text cut and masked.
server::http::Response post_issue(server::AppState& state, server::http::Request& request);

// POST /api/v1/arena/sessions/{sid}/result, body ResultReq: the report_result action. After any
// reply (an error reply too) the session's cached steps and plan are dropped and the assistant
// conversation that follows the session gets "the user reported the result to Pexara Arena: it
// works" (or "it does not work") and lets go of the session; a failed send changes nothing here.
server::http::Response post_result(server::AppState& state, server::http::Request& request);

}  // namespace pxk::arena_api
