#pragma once
// Reports within a running Pexara Arena session: a failed step's error, answered, normally, by
// fixes whose steps are then cached under qualified ids and run like plan steps. A report takes a
// fresh machine profile (500 when it fails), builds the client (400), sends, and answers the
// SessionReply of the reply or the failure through error_status.

#include "server/app_state.hpp"
#include "server/http/message.hpp"

namespace pxk::arena_api {

// POST /api/v1/arena/sessions/{sid}/issue, body IssueReq: the report_issue action with the step id
// unchanged (it need not be known here) and the error text cut and masked.
server::http::Response post_issue(server::AppState& state, server::http::Request& request);

}  // namespace pxk::arena_api
