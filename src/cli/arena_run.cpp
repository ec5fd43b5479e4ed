/*
 * Drives `arena run`: it asks for a plan, answers the service's questions, has the user confirm,
 * then executes the steps one by one with consent for each. A failed step is reported to the
 * service, which may offer fixes, and is then tried again up to a limit. Loop carries the session
 * id from the first reply through all later requests. The user can leave at the questions, the
 * confirmation or a step's prompt; this travels as a Left exception up to go(), which ends
 * normally.
 */
#include "cli/arena_run.hpp"

#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "cli/arena_reply.hpp"
#include "cli/deploy.hpp"
#include "cli/prompt.hpp"
#include "common/error.hpp"
#include "common/json/members.hpp"
#include "common/json/record.hpp"
#include "common/text.hpp"
#include "core/agent/run_step.hpp"
#include "core/arena/actions.hpp"
#include "core/arena/plan_steps.hpp"
#include "core/net/mirrors.hpp"

namespace pxk::cli {
namespace {

using nlohmann::json;

// Why the loop ended early: the user left (or the input ended), which is a success.
struct Left {};

// The fix an answer chooses among `count`: a decimal n from 1 to count, optionally after one "+".
std::optional<size_t> chosen_fix(std::string_view answer, size_t count) {
  // One "+" is removed by hand because from_chars does not accept it. With count 3, "2" and "+2"
  // give 2, while "0", "4", "2x" and "++2" give nothing.
  if (answer.starts_with('+')) answer.remove_prefix(1);
  if (answer.empty() || answer.front() < '0' || answer.front() > '9') return std::nullopt;
  size_t n = 0;
  const auto [end, ec] = std::from_chars(answer.data(), answer.data() + answer.size(), n);
  // The end test refuses trailing characters and ec catches a number too large for size_t. The
  // lower bound matters because the caller subtracts 1 to get an index.
  if (ec != std::errc() || end != answer.data() + answer.size() || n < 1 || n > count) {
    return std::nullopt;
  }
  return n;
}

// The service's risk note of a step, as one line for its header: "风险：{level}：{reasons}".
std::optional<std::string> risk_line(const PlanStep& step) {
  // A step without a risk note gets no line. Level "high" with reasons "a" and "b" gives
  // "风险：high：a；b"; a missing level becomes 未注明, and reasons that are not text are skipped.
  if (!step.risk) return std::nullopt;
  std::string line = "   风险：";
  line.append(pxk::json::text_member(*step.risk, "level").value_or("未注明"));
  std::vector<std::string> reasons;
  if (step.risk->contains("reasons") && (*step.risk)["reasons"].is_array()) {
    for (const json& r : (*step.risk)["reasons"]) {
      if (r.is_string()) reasons.push_back(r.get<std::string>());
    }
  }
  if (!reasons.empty()) line.append("：").append(text::join(reasons, "；"));
  return line.append("\n");
}

// State of one interactive run. It keeps references to the invocation, the client and the profile,
// so all three must outlive it.
class Loop {
 public:
  Loop(const Invocation& run, const arena::ArenaClient& client, const json& profile)
      : run_(run), client_(client), profile_(profile), sink_(progress_printer(run.output)) {}

  void go(const std::string& need) {
    run_.output.err("正在向 Pexara Arena 要方案（可能需要几分钟，A2A 会先调研）……\n");
    arena::TaskReply latest = arena::start_session(client_, profile_, need);
    show(latest);
    // Set before any question is asked, since the answers, the reports and the exit lines all use
    // it. Later replies do not change it.
    session_ = latest.context_id;
    try {
      latest = questions(std::move(latest));
      latest = confirmation(std::move(latest));
      // Steps and endpoint are taken from the reply the user confirmed; replies to later issue
      // reports do not alter the plan.
      const std::vector<PlanStep> steps = arena::steps_of(latest.data);
      const json endpoint = latest.data.is_object() && latest.data.contains("endpoint")
                                ? latest.data["endpoint"]
                                : json(nullptr);
      for (const PlanStep& step : steps) {
        // A step that gave up has already sent its failure report, so finish(), which would send
        // the final result, is skipped.
        if (!plan_step(step)) return;
      }
      finish(endpoint);
    } catch (const Left&) {
    }
  }

 private:
  void show(const arena::TaskReply& reply) { print_arena_reply(reply, run_.json, run_.output); }

  // Throws so that an exit deep inside a step or a fix ends the whole run at once. Left is
  // unrelated to Error, so handlers for Error do not take it.
  void leave(std::string line) {
    run_.output.err(line);
    throw Left{};
  }
  std::string exit_line() const {
    std::string line = "已退出。会话号 ";
    return line.append(session_).append("。\n");
  }

  arena::TaskReply questions(arena::TaskReply latest) {
    // A reply with steps ends the loop, so nothing is asked when the first reply already holds a
    // plan. The state is looked at when there are no steps: a final one means that no plan will
    // follow.
    while (arena::steps_of(latest.data).empty()) {
      if (latest.state == "failed" || latest.state == "canceled" || latest.state == "rejected") {
        throw Error("A2A 没有给出方案");
      }
      const std::string text = prompt(run_, "\n请回答（直接回车退出）：");
      if (text.empty()) {
        std::string line = "已退出。会话号 ";
        line.append(session_).append("，可用 pxk arena answer --session ").append(session_);
        leave(line.append(" 继续。\n"));
      }
      latest = arena::answer(client_, session_, profile_, text);
      show(latest);
    }
    return latest;
  }

  arena::TaskReply confirmation(arena::TaskReply latest) {
    for (;;) {
      const std::string text =
          prompt(run_, "\n按此方案开始执行吗？[y 执行 / 输入修改意见 / 回车退出]：");
      if (is_letter(text, 'y')) return latest;
      if (text.empty()) {
        std::string line = "已退出，未执行任何步骤。会话号 ";
        leave(line.append(session_).append("。\n"));
      }
      // Any other text is a change request; the reply to it becomes the plan to confirm next.
      latest = arena::answer(client_, session_, profile_, text);
      show(latest);
    }
  }

  // Runs a step after the mirror question; the outcome or the runner's error.
  std::variant<StepResult, Error> execute(const PlanStep& step) {
    // The probe is handed over as a callable, so ask_mirror decides whether it runs.
    const MirrorChoice mirror = ask_mirror(
        run_, step.run, [this] { return net::probe_mirrors(run_.context.config().hosts); });
    if (mirror.input_ended) leave(exit_line());
    try {
      return agent::run_step(run_.context, step, kStepTimeLimit, sink_, mirror.source);
    } catch (const Error& e) {
      // A cancellation travels on and ends the run. Other errors are returned as a value, so that
      // the caller can treat them like a failed step.
      if (e.is_cancelled()) throw;
      return e;
    }
  }

  void header(const PlanStep& step) {
    std::string out = "\n━━ [";
    out.append(step.id).append("] ").append(step.title).append("\n");
    if (const auto risk = risk_line(step)) out.append(*risk);
    // Escaped as in the reply printer, so that control characters cannot hide what the user is
    // about to approve.
    for (const std::string& line : text::split_lines(step.run))
      out.append("   ").append(text::escape_controls(line, text::Shown::command)).append("\n");
    if (!step.expect.empty()) out.append("   期望：").append(step.expect).append("\n");
    run_.output.err(out);
  }

  // One plan step with its retries; false when the loop stopped after the last attempt.
  bool plan_step(const PlanStep& step) {
    for (int attempt = 1;; ++attempt) {
      header(step);
      // Without a command there is nothing to run or check: whatever is entered here, the step
      // counts as done.
      if (text::is_blank(step.run)) {
        prompt(run_, "这一步需要手动完成，完成后回车：");
        return true;
      }
      const std::string answer =
          prompt(run_, "执行这一步？[y 执行 / s 跳过（已手动完成）/ q 退出]：");
      // Skipping counts as success and the plan goes on. An answer that is neither s nor y, an
      // empty one included, leaves the run.
      if (is_letter(answer, 's')) return true;
      if (!is_letter(answer, 'y')) leave(exit_line());

      std::string error_text;
      const auto outcome = execute(step);
      if (const auto* result = std::get_if<StepResult>(&outcome)) {
        if (result->ok) {
          std::string line = "✅ 完成（";
          run_.output.err(line.append(text::format_number(result->seconds)).append(" 秒）\n"));
          return true;
        }
        // Builds the text sent to the service: exit code 1 gives "exit=Some(1)", no exit code
        // gives "exit=None", and the step's output follows on the next line.
        error_text = "exit=";
        if (result->exit_code) {
          error_text.append("Some(").append(std::to_string(*result->exit_code)).append(")");
        } else {
          error_text.append("None");
        }
        error_text.append("\n").append(result->output);
      } else {
        error_text = std::get<Error>(outcome).joined();
      }
      run_.output.err("❌ 失败，正在调用 Pexara Arena A2A 分析……\n");
      const arena::TaskReply issue =
          arena::report_issue(client_, session_, profile_, step.id, error_text);
      show(issue);
      // Fixes come before the retry, because running the step again is what shows whether they
      // helped.
      fix(arena::fixes_of(issue.data));
      // Attempts count from 1 and include the first execution, so a limit of 3 means two retries
      // at most.
      if (attempt >= kStepAttempts) {
        std::string line = "这一步已重试 3 次，先停下。会话号 ";
        run_.output.err(line.append(session_).append("。\n"));
        try {
          std::string note = "step ";
          arena::report_result(client_, session_, profile_, false,
                               note.append(step.id).append(" failed 3 times"));
        } catch (const Error&) {
          // The run ends here either way; the service may hear of it later.
        }
        return false;
      }
      run_.output.err("重试这一步。\n");
    }
  }

  // Offers the fixes and runs the steps of the chosen one. Their failures are shown but neither
  // reported to the service nor counted as attempts, and the next repair step is still offered.
  void fix(const std::vector<PlanFix>& fixes) {
    if (fixes.empty()) return;
    std::string question = "采用哪个修复？[1-";
    const std::string answer =
        prompt(run_, question.append(std::to_string(fixes.size())).append(" / 回车不采用]："));
    const std::optional<size_t> n = chosen_fix(answer, fixes.size());
    if (!n) return;
    // The choice counts from 1: answer 2 takes fixes[1]. chosen_fix has already checked the range.
    for (const PlanStep& step : fixes[*n - 1].steps) {
      std::string out = "\n  修复步骤：";
      out.append(step.title).append("\n");
      for (const std::string& line : text::split_lines(step.run))
        out.append("     ").append(text::escape_controls(line, text::Shown::command)).append("\n");
      run_.output.err(out);
      if (text::is_blank(step.run)) {
        prompt(run_, "  这一步需要手动完成，完成后回车：");
        continue;
      }
      // A refusal here passes over this one repair step, whereas in plan_step it would end the
      // run.
      if (!is_letter(prompt(run_, "  执行？[y/n]："), 'y')) continue;
      const auto outcome = execute(step);
      if (const auto* result = std::get_if<StepResult>(&outcome)) {
        std::string line = "  ";
        line.append(result->ok ? "✅ 完成" : "❌ 失败").append("（");
        run_.output.err(line.append(text::format_number(result->seconds)).append(" 秒）\n"));
      } else {
        std::string line = "  ❌ ";
        run_.output.err(line.append(std::get<Error>(outcome).joined()).append("\n"));
      }
    }
  }

  void finish(const json& endpoint) {
    if (!endpoint.is_null()) {
      std::string line = "\n端点：";
      run_.output.out(line.append(pxk::json::compact(endpoint)).append("\n"));
    }
    // Whatever is not y, an empty answer included, is reported as not working.
    const bool success = is_letter(prompt(run_, "\n部署是否可用？[y/n]："), 'y');
    const std::string note = prompt(run_, "备注（可空）：");
    show(arena::report_result(client_, session_, profile_, success, note));
  }

  const Invocation& run_;
  const arena::ArenaClient& client_;
  const json& profile_;
  deploy::ProgressSink sink_;
  std::string session_;
};

}  // namespace

void run_arena_loop(const arena_command::Run& command, const Invocation& run,
                    const arena::ArenaClient& client, const json& profile) {
  Loop(run, client, profile).go(command.need);
}

}  // namespace pxk::cli
