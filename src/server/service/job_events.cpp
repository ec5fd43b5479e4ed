/*
 * Turns a job into a source that gives one item per call: the copied history, then the job's
 * channel, then the closing record. The source shares ownership of the job and of its
 * StreamPosition, so both outlive the handler that created them and the position carries over from
 * call to call.
 */
#include "server/service/job_events.hpp"

#include <vector>

#include "common/json/record.hpp"

namespace pxk::server::service {

namespace {

// Where one stream stands: replaying, live, or past its final item.
struct StreamPosition {
  std::vector<deploy::Event> history;
  size_t replayed = 0;
  uint64_t live = 0;
  bool done_sent = false;
};

}  // namespace

http::Event sse_event(const deploy::Event& event) {
  return {"event", json::compact(deploy::to_ordered_json(event))};
}

http::Event done_event(const JobRecord& record) {
  return {"done", json::compact(record.to_ordered_json())};
}

http::Response get_job_events(AppState& state, const std::string& id) {
  std::shared_ptr<Job> job = find_job(state, id);
  auto at = std::make_shared<StreamPosition>();
  at->live = job->events.subscribe();
  // Progress events are not part of this history, so a late reader sees earlier progress only
  // through the record in the "done" item.
  job->record.with(
      [&](const JobRecord& r) { at->history.assign(r.events.begin(), r.events.end()); });

  return http::Response::event_stream(
      [job = std::move(job), at = std::move(at)](std::stop_token client_left,
                                                 std::chrono::milliseconds wait) -> http::Pull {
        // Replay never blocks, so `wait` and `client_left` play no part until the history is used
        // up.
        if (at->replayed < at->history.size()) {
          return http::Pull::of(sse_event(at->history[at->replayed++]));
        }
        if (at->done_sent) return http::Pull::finished();
        deploy::Event event;
        switch (job->events.next(at->live, event, client_left, wait)) {
          case JobChannel::Next::event:
            return http::Pull::of(sse_event(event));
          case JobChannel::Next::idle:
            return http::Pull::nothing_yet();
          case JobChannel::Next::end:
            break;
        }
        // Marks the stream so that the next call finishes it and the closing item is given once.
        at->done_sent = true;
        return http::Pull::of(done_event(job->record.copy()));
      });
}

}  // namespace pxk::server::service
