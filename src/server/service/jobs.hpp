#pragma once
// The deploy jobs of the service: a deployment runs as a background job whose record clients
// read at any time and whose events they follow live. The job ends in one fixed order: its record
// made final, then the busy slot cleared, then its end announced to every stream, so a reader
// woken by the end always finds the final record.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>

#include "core/deploy/events.hpp"
#include "core/deploy/request.hpp"
#include "server/app_state.hpp"
#include "server/busy_slot.hpp"
#include "server/http/router.hpp"

namespace pxk::server::service {

// The record keeps the last this many step and log events.
inline constexpr size_t kJobEventLimit = 500;
// A live reader that falls this many events behind loses the oldest ones.
inline constexpr size_t kLiveEventBuffer = 256;

enum class JobStatus { running, succeeded, failed };
// "running", "succeeded", "failed".
const char* job_status_name(JobStatus status);

// Everything a client sees of a job.
struct JobRecord {
  std::string id;  // "job-{unix seconds}-{6 hex}"
  deploy::DeployRequest request;
  JobStatus status = JobStatus::running;
  uint64_t created_at = 0;
  std::optional<uint64_t> finished_at;
  std::deque<deploy::Event> events;       // step and log events, the last kJobEventLimit
  std::optional<deploy::Event> progress;  // the latest progress event, whole
  std::optional<deploy::DeployResult> result;
  std::optional<std::string> error;      // the error chain text of a failure
  std::optional<std::string> diagnosis;  // the chat model's explanation of a failure

  // Keys in this order, each always written (null when absent): id, kind ("deploy"), request,
  // status, created_at, finished_at, events, progress, result, error, diagnosis.
  nlohmann::ordered_json to_ordered_json() const;
};

// The live side of one job: the events as they are sent, for any number of readers, each at a
// position of its own, and the job's end. The end is kept, so a reader that looks after it came
// still sees it.
class JobChannel {
 public:
  // The position of the next event to be sent: a new reader starts there.
  uint64_t subscribe() const;
  void send(const deploy::Event& event);
  // Announces the end (the record is final by then) to every waiting reader.
  void finish();

  enum class Next { event, idle, end };
  // Waits up to `wait` for the event at `position` (moved past the events a slow reader lost):
  // `event` with it in `out` and the position advanced; `end` once the job has ended and every
  // event still buffered has been given; `idle` when the wait ran out or `stop` was requested.
  Next next(uint64_t& position, deploy::Event& out, std::stop_token stop,
            std::chrono::milliseconds wait) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  std::deque<deploy::Event> buffer_;  // the last kLiveEventBuffer events sent
  uint64_t sent_ = 0;
  bool ended_ = false;
};

struct Job {
  JobChannel events;
  Locked<JobRecord> record;
};

// The job's progress sink: a progress event replaces the record's `progress`, a step or log event
// is appended (the oldest dropped beyond kJobEventLimit); then the event goes to the live readers.
// The record's lock is not held while sending.
deploy::ProgressSink job_event_sink(std::shared_ptr<Job> job);

// The body of a job's thread: the state's engine with the plan, the request and the job's sink. On
// a failure (whatever the engine throws) the failure step "部署失败，请在线模型分析原因" is
// reported and the diagnosis asked for (its failure leaves none). Then, in this order: the record
// made final (finished_at, status, result or error and diagnosis), `slot` released, the end
// announced. Never throws.
void run_deploy_job(const std::shared_ptr<AppState>& state, const deploy::DeployRequest& request,
                    const std::shared_ptr<Job>& job, BusySlot slot);

// The job of that id; ApiError 404 "没有任务 {id}" when there is none.
std::shared_ptr<Job> find_job(AppState& state, const std::string& id);

// POST /api/v1/deployments: the body read as a DeployRequest; 400 with the plan's validation
// error; the login check's answer; 409 while the busy slot is held; then the job is created and
// started and the answer is 202 {"job_id": "<id>"}.
http::Response post_deployments(const std::shared_ptr<AppState>& state, http::Request& request);

// GET /api/v1/jobs/{id}: the record as it is now.
http::Response get_job(AppState& state, const std::string& id);

// GET /api/v1/jobs/{id} and its event stream. (POST /api/v1/deployments shares its path with the
// deployments listing and is registered beside it.)
http::Routes job_routes(const std::shared_ptr<AppState>& state);

}  // namespace pxk::server::service
