#pragma once
// The event stream of a deploy job: the recorded history first, then the events as they happen,
// then one "done" item with the whole final record. A reader that comes late, or after the end,
// still gets the full picture.

#include <memory>
#include <string>

#include "core/deploy/events.hpp"
#include "server/http/message.hpp"
#include "server/service/jobs.hpp"

namespace pxk::server::service {

// The item of one event: event "event", data the event's compact JSON.
http::Event sse_event(const deploy::Event& event);
// The final item: event "done", data the record's compact JSON.
http::Event done_event(const JobRecord& record);

// GET /api/v1/jobs/{id}/events: 404 "没有任务 {id}" before any stream; otherwise the stream. The
// live side is subscribed to before the history is copied, so nothing falls between the two (an
// event can come twice). Events still buffered for this reader when the job ends are sent before
// the "done" item; keep-alives come from the server after its idle interval.
http::Response get_job_events(AppState& state, const std::string& id);

}  // namespace pxk::server::service
