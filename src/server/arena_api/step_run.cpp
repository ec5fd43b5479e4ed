/*
 * Runs one step of a session on this PC and passes on how it went to the caller, the stored
 * record, Pexara Arena and the assistant. Control goes through three stages: the checks yield a
 * copy of the step, the run turns that copy into an outcome, and the last stage records and
 * reports it. The checks may end in a question about the download source instead, and then nothing
 * runs. The busy slot is held in the middle stage only, so sending a failure report doesn't keep
 * other jobs waiting.
 */
#include "server/arena_api/step_run.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/text.hpp"
#include "core/arena/actions.hpp"
#include "core/arena/session_store.hpp"
#include "core/net/mirrors.hpp"
#include "core/sha256.hpp"
#include "core/state.hpp"
#include "server/api_error.hpp"
#include "server/arena_api/step_lookup.hpp"
#include "server/arena_link/login_check.hpp"
#include "server/arena_link/profile.hpp"
#include "server/arena_link/session_reply.hpp"
#include "server/arena_link/step_views.hpp"
#include "server/busy_slot.hpp"
#include "server/conversations/interface_events.hpp"
#include "server/http/body.hpp"

namespace pxk::arena_api {

namespace {

constexpr uint64_t kMinLimitSeconds = 10;
constexpr uint64_t kMaxLimitSeconds = 21600;
constexpr uint64_t kDefaultLimitSeconds = 3600;
// How much of the error text the note to the assistant keeps (its end, in characters).
constexpr size_t kNoteErrorChars = 200;

// Returns null without a source; executed_entry turns that into a JSON null.
const char* source_name(std::optional<net::DownloadSource> source) {
  if (!source) return nullptr;
  switch (*source) {
    case net::DownloadSource::HuggingFace:
      return "HuggingFace";
    case net::DownloadSource::HfMirror:
      return "HfMirror";
    case net::DownloadSource::ModelScope:
      return "ModelScope";
  }
  return nullptr;
}

// The command is hashed byte for byte, so even one changed space counts as another command. Only
// the hash sent by the client is normalised, by trimming and lower-casing it.
bool command_matches(const PlanStep& step, const std::string& shown_sha256) {
  return Sha256::hex_of(step.run) == text::ascii_lower(text::trim(shown_sha256));
}

// The last `max_chars` characters of `text` (all of it when shorter).
std::string_view last_chars(std::string_view text, size_t max_chars) {
  size_t skip = text::char_count(text);
  // The test comes before the subtraction because size_t is unsigned: 120 - 200 would wrap to a
  // huge number. With 250 characters and a limit of 200, skip is 50; with 120 it is 0 and the
  // whole text stays.
  skip = skip > max_chars ? skip - max_chars : 0;
  // The skipped characters are measured in bytes to find where the tail starts, so a multi-byte
  // character is not split.
  return text.substr(text::cut_chars(text, skip).size());
}

// A step the user agreed to run, with the download source it runs with; or, when its command
// downloads from an unreachable Hugging Face host and no source came, the answer that asks for one
// in its place.
struct ConsentedStep {
  PlanStep step;
  std::optional<net::DownloadSource> source;
  // When this is set, run_step returns it as the whole answer and the step is not run.
  std::optional<nlohmann::json> source_question;
};

// What the run gave: the runner's result, or the text of the error that came instead.
struct Outcome {
  // After execute_step there are three cases: a successful run has a result and no error, a run
  // that ended badly has both, and a runner that threw has only the error. Later code therefore
  // judges success by the error being absent.
  std::optional<StepResult> result;
  std::optional<std::string> error;
};

nlohmann::json executed_entry(const PlanStep& step, const Outcome& outcome,
                              std::optional<net::DownloadSource> source) {
  nlohmann::json entry = {{"id", step.id},
                          {"needs_admin", step.needs_admin},
                          {"run", step.run},
                          {"title", step.title},
                          {"at", state::unix_now()}};
  const char* name = source_name(source);
  entry["download_source"] = name ? nlohmann::json(name) : nlohmann::json();
  // Null both when the runner threw and when the result carries no exit code.
  entry["exit_code"] = outcome.result && outcome.result->exit_code
                           ? nlohmann::json(*outcome.result->exit_code)
                           : nlohmann::json();
  entry["ok"] = outcome.result && outcome.result->ok;
  return entry;
}

// The failure report and whether it reached Pexara Arena. Whatever keeps it from being made or
// sent becomes {"error": text}: the step has run, and its result is answered in any case.
std::pair<nlohmann::json, bool> report_failure(server::AppState& state, const std::string& sid,
                                               const std::string& step_id,
                                               const std::string& error) {
  // The flag in the returned pair is needed because the JSON alone is filled in either way, with
  // the reply or with the error that kept the report from going out.
  try {
    const arena::MachineProfile profile = arena_link::fresh_profile(state);
    const arena::ArenaClient client = arena_link::service_client(state.context);
    arena::TaskReply reply = arena::report_issue(client, sid, profile, step_id, error);
    return {arena_link::session_reply(state, std::move(reply)), true};
  } catch (const std::exception& e) {
    return {nlohmann::json{{"error", e.what()}}, false};
  }
}

std::string note_of(const PlanStep& step, const std::optional<std::string>& error,
                    const nlohmann::json& fix, bool reported) {
  std::string note = "step ";
  note += step.id;
  note += " \"";
  note += step.title;
  note += "\"";
  if (!error) return note + " succeeded";
  note += " failed: ";
  note += last_chars(*error, kNoteErrorChars);
  // Also the wording when the request asked for no report, since `reported` then keeps its initial
  // false.
  if (!reported) return note + "; the error was not sent to Pexara Arena";
  note += "; Pexara Arena was sent the error";
  const auto fixes = fix.find("fixes");
  // An absent, non-array or empty "fixes" member adds nothing, so the assistant hears of fixes
  // only when there are some.
  if (fixes != fix.end() && fixes->is_array() && !fixes->empty()) note += " and returned fixes";
  return note;
}

std::string owner_text(const std::string& sid, const std::string& step_id) {
  std::string owner = "arena ";
  owner += sid;
  owner += " ";
  owner += step_id;
  return owner;
}

// The checks before anything runs: consent, the step, its command as shown, the download source.
ConsentedStep look_up_and_consent(server::AppState& state, const std::string& sid,
                                  const std::string& step_id, const server::RunReq& request,
                                  const net::MirrorProbe& probe) {
  // Consent is tested before the step is even looked up, so a request without it reads no record
  // and probes no host.
  if (!request.confirm) throw server::ApiError(400, "执行前需要用户确认（confirm: true）");
  std::optional<PlanStep> step = find_step(state, sid, step_id);
  if (!step) {
    std::string message = "会话 ";
    message += sid;
    message += " 没有步骤 ";
    message += step_id;
    throw server::ApiError(404, std::move(message));
  }
  // The hash is optional; without it, the confirmation covers whatever command the step holds now.
  if (request.run_sha256 && !command_matches(*step, *request.run_sha256)) {
    std::string message = "步骤 ";
    message += step_id;
    message += " 的命令已变，请重新确认";
    throw server::ApiError(409, std::move(message));
  }

  // From here on the copy is used, so the command that was checked is the one that runs, even if
  // the cache is refilled meanwhile.
  ConsentedStep consented{std::move(*step), std::nullopt, std::nullopt};
  const Config& config = state.context.config();
  if (request.source) consented.source = net::parse_download_source(config.hosts, *request.source);
  // A source the user named and the parser knew skips the probe. Otherwise the hosts are examined,
  // and if no choice is needed the step goes on with no source set.
  if (!consented.source) {
    const net::MirrorProbe choice_probe =
        probe ? probe : [&config] { return net::probe_mirrors(config.hosts); };
    if (const auto hosts =
            net::source_choice_needed(config.hosts, consented.step.run, choice_probe)) {
      std::vector<std::pair<std::string, bool>> pairs;
      for (const net::HostReach& h : *hosts) pairs.emplace_back(h.host, h.ok);
      consented.source_question = {{"need_source", true},
                                   {"ok", false},
                                   {"reachable", arena_link::reachability_json(pairs)}};
    }
  }
  return consented;
}

// The run itself, holding the busy slot until the runner returns. A stop (the client leaving)
// passes as the runner's cancellation; every other runner error becomes the outcome's text.
Outcome execute_step(const std::shared_ptr<server::AppState>& state, const std::string& sid,
                     const std::string& step_id, const ConsentedStep& consented,
                     std::optional<uint64_t> timeout_seconds, const StepClient& client,
                     const agent::StepSeams& runner) {
  server::BusySlot slot = server::BusySlot::claim(
      state, [&] { return owner_text(sid, step_id); }, "已有任务在进行：");
  // Registered right after the claim, so that a later claim can notice that this client has left;
  // a client without a check is not registered.
  if (client.gone) slot.serve_client(client.gone);
  // The stop is tied to a context made for this run, leaving the context in the shared state
  // unchanged.
  const Context context = state->context.with_stop(client.stop);
  const deploy::ProgressSink discard = [](deploy::Event) {};
  Outcome outcome;
  try {
    outcome.result = agent::run_step(context, consented.step, step_time_limit(timeout_seconds),
                                     discard, consented.source, runner);
  } catch (const Error& e) {
    // Both conditions are needed: a cancellation counts as the client leaving only if this run's
    // stop was requested. Any other Error, even a cancelled one, falls through and is recorded as
    // a failure.
    if (e.is_cancelled() && context.stop().stop_requested()) throw;
    outcome.error = e.joined();
    return outcome;
  }
  if (!outcome.result->ok) outcome.error = failure_text(*outcome.result);
  return outcome;
}

// The bookkeeping after a run (the executed entry, the stored record), the failure report, the
// note for the assistant (left only while the client still waits), and the answer.
nlohmann::json record_and_report(server::AppState& state, const std::string& sid,
                                 const std::string& step_id, const ConsentedStep& consented,
                                 const Outcome& outcome, bool report_issue, std::stop_token stop) {
  const nlohmann::json entry = executed_entry(consented.step, outcome, consented.source);
  // Local bookkeeping comes before the network send, so a slow or failed report can't lose the
  // fact that the step ran. The first run in a session creates its list.
  state.executed.with([&](auto& executed) { executed[sid].push_back(entry); });
  arena::record_step_run(state.context.config(), sid, step_id, outcome.error ? "failed" : "done");

  // Stays null when the step succeeded or no report was wanted, which tells the client that
  // nothing was sent.
  nlohmann::json fix;
  bool reported = false;
  if (outcome.error && report_issue) {
    std::tie(fix, reported) = report_failure(state, sid, step_id, *outcome.error);
  }
  // Checked again here because the client may leave after the run, for instance during the report;
  // the entry and the record then stay, but no note is written. A default stop token never reports
  // a stop, so such a run leaves its note.
  if (!stop.stop_requested()) {
    server::conversations::note_interface_event(
        state, sid, note_of(consented.step, outcome.error, fix, reported));
  }
  nlohmann::json answer = {{"fix", fix}, {"ok", !outcome.error}};
  answer["error"] = outcome.error ? nlohmann::json(*outcome.error) : nlohmann::json();
  answer["run"] = outcome.result ? outcome.result->to_json() : nlohmann::json();
  return answer;
}

}  // namespace

// The exit line comes first and the output last. For code 2 and output "disk full" the text is
// "exit=Some(2)", a line break, "disk full". Since the assistant's note keeps only the end of the
// text, long output pushes the exit line out of it.
std::string failure_text(const StepResult& result) {
  std::string text = "exit=";
  if (result.exit_code) {
    text += "Some(";
    text += std::to_string(*result.exit_code);
    text += ")";
  } else {
    text += "None";
  }
  text += "\n";
  text += result.output;
  return text;
}

std::chrono::seconds step_time_limit(std::optional<uint64_t> requested) {
  if (!requested) return std::chrono::seconds(kDefaultLimitSeconds);
  // Out-of-range values are moved to the nearest bound, not refused: 5 becomes 10, 90 stays and
  // 100000 becomes 21600. A requested 0 gives 10 seconds, not an unlimited run. Clamping first
  // also keeps a huge unsigned value from overflowing the signed seconds.
  return std::chrono::seconds(std::clamp(*requested, kMinLimitSeconds, kMaxLimitSeconds));
}

nlohmann::json run_step(const std::shared_ptr<server::AppState>& state, const std::string& sid,
                        const std::string& step_id, const server::RunReq& request,
                        const StepClient& client, const StepRunSeams& seams) {
  const ConsentedStep consented = look_up_and_consent(*state, sid, step_id, request, seams.probe);
  // Returned before the slot is claimed, so asking for a source neither needs a free slot nor
  // blocks one.
  if (consented.source_question) return *consented.source_question;
  const Outcome outcome =
      execute_step(state, sid, step_id, consented, request.timeout_seconds, client, seams.runner);
  return record_and_report(*state, sid, step_id, consented, outcome, request.report_issue,
                           client.stop);
}

server::http::Response post_run_step(const std::shared_ptr<server::AppState>& state,
                                     server::http::Request& request) {
  const std::string& sid = request.param("sid");
  const std::string& step_id = request.param("step_id");
  const auto body = server::http::read_json_body<server::RunReq>(request);
  // Both members come from the same request, so the stop that ends the run and the check used by
  // later claims speak of one client.
  const StepClient client{request.client_stop(), request.client_check()};
  return server::http::Response::json(200, run_step(state, sid, step_id, body, client));
}

}  // namespace pxk::arena_api
