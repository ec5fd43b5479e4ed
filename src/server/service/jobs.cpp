/*
 * Runs each deployment on a detached thread and lets requests watch it meanwhile. post_deployments
 * checks the request, claims the busy slot and starts run_deploy_job; the engine then reports
 * through job_event_sink, which feeds both the record and the channel. The record serves readers
 * who want the whole state, the channel those who wait for the next event. Each has its own lock,
 * and neither is taken while the other is held. get_job copies the record first and builds the
 * JSON from the copy, so a long event list does not hold up the job.
 */
#include "server/service/jobs.hpp"

#include <filesystem>
#include <thread>

#include "common/error.hpp"
#include "core/assist/diagnose.hpp"
#include "core/state.hpp"
#include "server/api_error.hpp"
#include "server/arena_link/login_check.hpp"
#include "server/http/body.hpp"
#include "server/request_bodies.hpp"
#include "server/service/job_events.hpp"
#include "server/state_handler.hpp"
#include "server/token.hpp"

namespace pxk::server::service {

using nlohmann::ordered_json;

namespace {

const char* const kFailureStep = "部署失败，请在线模型分析原因";

// The error chain text of whatever a job's work threw.
std::string failure_text(std::exception_ptr failure) {
  // Rethrowing gives access to the type behind the pointer. Error is caught first because it
  // offers its joined chain, where other exceptions have only what().
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const Error& e) {
    return e.joined();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "部署中断：未知错误";
  }
}

template <class T>
ordered_json or_null(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json();
}

std::string new_job_id() {
  std::string id = "job-";
  id += std::to_string(state::unix_now());
  id += '-';
  // The time part repeats for jobs created within the same second; the token characters tell them
  // apart.
  id += new_token().substr(0, 6);
  return id;
}

}  // namespace

const char* job_status_name(JobStatus status) {
  switch (status) {
    case JobStatus::running:
      return "running";
    case JobStatus::succeeded:
      return "succeeded";
    case JobStatus::failed:
      return "failed";
  }
  return "running";
}

ordered_json JobRecord::to_ordered_json() const {
  ordered_json j;
  j["id"] = id;
  j["kind"] = "deploy";
  j["request"] = request.to_ordered_json();
  j["status"] = job_status_name(status);
  j["created_at"] = created_at;
  j["finished_at"] = or_null(finished_at);
  ordered_json list = ordered_json::array();
  for (const deploy::Event& e : events) list.push_back(deploy::to_ordered_json(e));
  j["events"] = std::move(list);
  j["progress"] = progress ? deploy::to_ordered_json(*progress) : ordered_json();
  j["result"] = result ? result->to_ordered_json() : ordered_json();
  j["error"] = or_null(error);
  j["diagnosis"] = or_null(diagnosis);
  return j;
}

// `sent_` counts the events since the start, so it is also the zero-based position of the next
// one: after three sends a new reader starts at 3.
uint64_t JobChannel::subscribe() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

void JobChannel::send(const deploy::Event& event) {
  {
    std::lock_guard lock(mutex_);
    buffer_.push_back(event);
    if (buffer_.size() > kLiveEventBuffer) buffer_.pop_front();
    // The count goes on rising when old events drop out, which keeps positions stable: after 300
    // sends the buffer holds positions 44 to 299.
    ++sent_;
  }
  changed_.notify_all();
}

void JobChannel::finish() {
  {
    // The lock is needed even for one flag: without it a reader that has just found nothing to do
    // could miss the notification before it starts to sleep.
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

JobChannel::Next JobChannel::next(uint64_t& position, deploy::Event& out, std::stop_token stop,
                                  std::chrono::milliseconds wait) const {
  std::unique_lock lock(mutex_);
  // A stop request wakes this wait as well. Its result is not used, because the state is looked at
  // again below under the same lock.
  changed_.wait_for(lock, stop, wait, [&] { return position < sent_ || ended_; });
  const uint64_t oldest = sent_ - buffer_.size();
  // With 300 sent and 256 buffered, `oldest` is 44; a reader still at 10 jumps to 44 and gets
  // buffer_[0].
  if (position < oldest) position = oldest;  // what a slow reader missed is gone
  if (position < sent_) {
    out = buffer_[position - oldest];
    ++position;
    return Next::event;
  }
  return ended_ ? Next::end : Next::idle;
}

deploy::ProgressSink job_event_sink(std::shared_ptr<Job> job) {
  return [job = std::move(job)](const deploy::Event& event) {
    // Recording must come before sending. The other way round, a reader could subscribe after the
    // send and copy the history before the event was in it, and so never get it.
    job->record.with([&](JobRecord& r) {
      if (event.type == deploy::Event::Type::progress) {
        r.progress = event;
      } else {
        r.events.push_back(event);
        if (r.events.size() > kJobEventLimit) r.events.pop_front();
      }
    });
    job->events.send(event);
  };
}

void run_deploy_job(const std::shared_ptr<AppState>& state, const deploy::DeployRequest& request,
                    const std::shared_ptr<Job>& job, BusySlot slot) {
  const deploy::ProgressSink sink = job_event_sink(job);
  // Taken from the file system's clock, so it can be compared directly with file write times.
  const auto began = std::filesystem::file_time_type::clock::now();
  std::optional<deploy::DeployResult> result;
  std::optional<std::string> error, diagnosis;
  try {
    result = state->engine(state->context, state->plan, request, sink);
  } catch (...) {
    error = failure_text(std::current_exception());
  }
  if (error) {
    try {
      assist::DeployFailure failure{request.to_json(), {}, *error, began};
      job->record.with(
          [&](const JobRecord& r) { failure.events.assign(r.events.begin(), r.events.end()); });
      // Sent after the events were copied, so the diagnosis does not get this line as part of the
      // failure, while clients see it before the diagnosis starts.
      sink(deploy::Event::step(kFailureStep));
      diagnosis = assist::diagnose(state->context, state->plan, failure, state->probe);
    } catch (...) {
      diagnosis.reset();  // no diagnosis; the failure itself is recorded below
    }
  }
  // All the final fields change under one lock, so a reader sees either a running job or a
  // complete finished one.
  job->record.with([&](JobRecord& r) {
    r.finished_at = state::unix_now();
    r.status = result ? JobStatus::succeeded : JobStatus::failed;
    r.result = std::move(result);
    r.error = std::move(error);
    r.diagnosis = std::move(diagnosis);
  });
  // Released before the end is announced, so a client that reacts to the end by starting another
  // deployment does not meet this job's claim.
  slot.release();
  job->events.finish();
}

std::shared_ptr<Job> find_job(AppState& state, const std::string& id) {
  // The shared pointer is copied out under the lock, so the job stays alive for the caller
  // whatever happens to the map later.
  std::shared_ptr<Job> job = state.jobs.with([&](auto& jobs) -> std::shared_ptr<Job> {
    const auto found = jobs.find(id);
    return found == jobs.end() ? nullptr : found->second;
  });
  if (!job) {
    std::string message = "没有任务 ";
    message += id;
    throw ApiError(404, std::move(message));
  }
  return job;
}

http::Response post_deployments(const std::shared_ptr<AppState>& state, http::Request& request) {
  const auto deploy_request = http::read_json_body<deploy::DeployRequest>(request);
  try {
    state->plan.validate_request(deploy_request);
  } catch (const Error& e) {
    throw ApiError(400, e.joined());
  }
  arena_link::check_login(state->context);
  BusySlot slot = BusySlot::claim(state, new_job_id);
  // Read before the slot is moved into the thread; the same id names the slot's owner and the job.
  const std::string id = slot.owner();

  auto job = std::make_shared<Job>();
  job->record.with([&](JobRecord& r) {
    r.id = id;
    r.request = deploy_request;
    r.created_at = state::unix_now();
  });
  // Started before it is listed: when no thread can be started, the slot is freed with the
  // thread's state and no job that never runs is left behind.
  std::thread([state, deploy_request, job, slot = std::move(slot)]() mutable {
    run_deploy_job(state, deploy_request, job, std::move(slot));
  }).detach();
  // Listed before the answer goes out, so a client that gets the id can find the job, even one
  // that has already ended.
  state->jobs.with([&](auto& jobs) { jobs[id] = job; });
  return http::Response::json(202, ordered_json{{"job_id", id}});
}

http::Response get_job(AppState& state, const std::string& id) {
  const std::shared_ptr<Job> job = find_job(state, id);
  return http::Response::json(200, job->record.copy().to_ordered_json());
}

http::Routes job_routes(const std::shared_ptr<AppState>& state) {
  http::Routes routes;
  routes.get("/api/v1/jobs/{id}", on(state, "id", get_job));
  routes.get("/api/v1/jobs/{id}/events", on(state, "id", get_job_events));
  return routes;
}

}  // namespace pxk::server::service
