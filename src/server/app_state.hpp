#pragma once
// The shared state of one service run: made once before the route table, held by shared_ptr by
// the table, every handler, the token layer, the shutdown wait and every background task a handler
// starts, and alive until the last of them lets go.
//
// Locking rule: `plan`, `token`, `context`, `engine` and `probe` never change and are read without
// a lock. Every other field sits behind a mutex of its own, taken only through with() for a short
// synchronous section (a lookup, an insertion, a copy) — never across a wait, a file or network
// call, and never while another of these locks is held, so there is no lock order to keep.

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/assist/diagnose.hpp"
#include "core/context.hpp"
#include "core/deploy/deploy.hpp"
#include "core/plan.hpp"
#include "core/plan_step.hpp"
#include "server/conversation.hpp"

namespace pxk::server {

// A value behind its own mutex.
template <class T>
class Locked {
 public:
  // Runs `f` on the value under the lock and returns what it returns (a copy: a reference into the
  // value would outlive the lock).
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  T copy() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// A notification that keeps one permit: notify() when nobody waits stores it and the next wait()
// takes it at once, so a shutdown asked for before the wait began is not lost. A second notify()
// while the permit is stored does nothing.
class ShutdownSignal {
 public:
  void notify();
  // Waits for the permit and takes it; false when `stop` was requested first.
  bool wait(std::stop_token stop = {});

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool permit_ = false;
};

// A deploy job of the service (defined with the deploy routes, in service/jobs.hpp).
namespace service {
struct Job;
}  // namespace service

// The client that the holder of the busy slot serves (a step run's request): the slot's text as
// the holder claimed it, and a look at whether its client has left, callable from any thread
// while the holder runs (it stops the holder when it finds the client gone).
struct BusyClient {
  std::string owner;
  std::function<bool()> gone;
};

// The deployment engine as the deploy jobs call it (deploy::deploy; tests put in engines that
// report exact event sequences or fail).
using DeployEngine = std::function<deploy::DeployResult(
    const Context&, const Plan&, const deploy::DeployRequest&, const deploy::ProgressSink&)>;

struct AppState {
  AppState(Context context, Plan plan, std::string token)
      : context(std::move(context)), plan(std::move(plan)), token(std::move(token)) {}

  // Set before the route table is built and never changed afterwards: read without a lock.
  DeployEngine engine = deploy::deploy;
  // The hardware probe of the hardware route, the diagnosis and the machine profile of the
  // online-agent actions.
  assist::HardwareProbe probe = hardware::detect;
  // The largest conversation file the store reads back, and so the largest it writes. Every
  // checkpoint repeats the agent state, so a long conversation outgrows the bound of the other
  // files of the data home.
  uint64_t max_conversation_bytes = 256u << 20;

  // The configuration, clock and (never requested) stop token that handlers and jobs run under.
  const Context context;
  const Plan plan;
  const std::string token;
  // Every deploy job of this run by id; entries are never removed.
  Locked<std::map<std::string, std::shared_ptr<service::Job>>> jobs;
  // The one long task now running: a deploy job's id, or "arena {session} {step}" for a plan step
  // run; none when idle.
  Locked<std::optional<std::string>> busy;
  // The client of the holder of `busy`, when the holder serves one (BusySlot::serve_client).
  Locked<std::shared_ptr<const BusyClient>> busy_client;
  ShutdownSignal shutdown;
  // Per Pexara Arena session: every step and fix step seen in its replies, by step id.
  Locked<std::map<std::string, std::map<std::string, PlanStep>>> steps;
  // Per session: the data of its latest plan reply.
  Locked<std::map<std::string, nlohmann::json>> plans;
  // Per session: one entry per finished plan step run.
  Locked<std::map<std::string, std::vector<nlohmann::json>>> executed;
  // The assistant conversations in memory, by conversation id.
  Locked<std::map<std::string, Session>> conversations;
  // Conversations whose last chat turn was cut off before it finished.
  Locked<std::set<std::string>> interrupted;
};

}  // namespace pxk::server
