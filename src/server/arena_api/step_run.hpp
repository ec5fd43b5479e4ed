#pragma once
// Running one step of a Pexara Arena plan or fix on this PC after the user agreed to it: the
// checks (consent, the step, its command unchanged since it was shown, the download source, the
// one busy slot shared with deploy jobs), the run through the one plan-step runner, the
// bookkeeping (the service's executed entries, the stored session record), the failure report
// that may bring fixes back, and a note for the assistant conversation. A failing step is no HTTP
// error: its answer is 200 with `ok` false.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>

#include "core/agent/run_step.hpp"
#include "core/net/download_source.hpp"
#include "server/app_state.hpp"
#include "server/http/message.hpp"
#include "server/request_bodies.hpp"

namespace pxk::arena_api {

// The time limit of a run: `requested` seconds kept within 10..21600, 3600 without one.
std::chrono::seconds step_time_limit(std::optional<uint64_t> requested);

// The error text of a run that ended without success: "exit=Some(<code>)" or "exit=None" (no
// code: ended at the time limit), a line break, then the output.
std::string failure_text(const StepResult& result);

// The client a run answers to: its leaving (`stop`) ends the run; `gone` lets a later claim of the
// busy slot look it up at once (BusySlot::serve_client). Both empty: a run nobody can stop.
struct StepClient {
  std::stop_token stop;
  std::function<bool()> gone;
};

// What the run uses beyond the state (empty members: the real ones).
struct StepRunSeams {
  agent::StepSeams runner;
  net::MirrorProbe probe;  // default: the cached probe of the configured model hosts
};

// The step run, in this order:
// - 400 "执行前需要用户确认（confirm: true）" unless `confirm`;
// - 404 "会话 {sid} 没有步骤 {step_id}" when find_step has no such step;
// - 409 "步骤 {step_id} 的命令已变，请重新确认" when `run_sha256` is given and is not the SHA-256
//   (hex, any case) of the step's command: the user agreed to another command;
// - with no recognised `source`, when the command downloads from an unreachable Hugging Face host:
//   200 {"need_source": true, "ok": false, "reachable": the three model hosts};
// - 409 "已有任务在进行：{holder}" while a deploy job or another step holds the busy slot (a
//   step whose client is found gone at that look is ended first and the slot taken: see
//   BusySlot::claim); else the slot holds "arena {sid} {step_id}" while the step runs, freed on
//   every path, and names `client` for later claims.
// The step then runs under `client.stop`: a stop ends its whole process group, frees the slot and
// throws "request cancelled" with nothing recorded, reported or noted.
// Otherwise an executed entry is appended, the stored record notes "done" or "failed", a failure
// is reported when `report_issue` (fixes cached through session_reply), and the conversation that
// follows the session is told. 200 {"error", "fix", "ok", "run"}: `fix` is the SessionReply of the
// report, {"error": text} when the report could not be made or failed, null without a report.
nlohmann::json run_step(const std::shared_ptr<server::AppState>& state, const std::string& sid,
                        const std::string& step_id, const server::RunReq& request,
                        const StepClient& client, const StepRunSeams& seams = {});

// POST /api/v1/arena/sessions/{sid}/steps/{step_id}/run, body RunReq: run_step for the request's
// client.
server::http::Response post_run_step(const std::shared_ptr<server::AppState>& state,
                                     server::http::Request& request);

}  // namespace pxk::arena_api
