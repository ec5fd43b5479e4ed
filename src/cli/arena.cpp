/*
 * Runs one arena subcommand: it builds the client, passes the login check and hands the command
 * variant to Arm, whose matching overload makes the request and prints the reply. The overloads
 * that need a machine profile get it from machine_context at that moment, so a command stopped by
 * the login check never pays for the hardware probe.
 */
#include "cli/arena.hpp"

#include <variant>

#include "cli/arena_reply.hpp"
#include "cli/arena_run.hpp"
#include "common/json/record.hpp"
#include "core/arena/account.hpp"
#include "core/arena/actions.hpp"
#include "core/arena/machine_profile.hpp"
#include "core/arena/redact.hpp"
#include "core/arena/session_store.hpp"
#include "core/arena/transport.hpp"
#include "core/hardware/hardware.hpp"
#include "core/settings.hpp"

namespace pxk::cli {
namespace {

using nlohmann::json;

// Visitor with one overload per subcommand; std::visit does not compile while an alternative has
// none. It holds references alone and lives as long as the visit call.
struct Arm {
  const Invocation& run;
  const arena::ArenaClient& client;

  std::string task_id_of(const arena_command::Status& command) const {
    return arena::task_id_of(run.context.config(), command.session);
  }
  void print(const arena::TaskReply& reply) const {
    print_arena_reply(reply, run.json, run.output);
  }

  void operator()(const arena_command::Profile&) const {
    run.output.out(pxk::json::pretty(machine_context(run)) + "\n");
  }
  void operator()(const arena_command::Run& command) const {
    // The profile is a temporary that lives until this full expression ends, so the loop may keep
    // a reference to it for its whole run.
    run_arena_loop(command, run, client, machine_context(run));
  }
  void operator()(const arena_command::Start& command) const {
    print(arena::start_session(client, machine_context(run), command.need));
  }
  void operator()(const arena_command::Answer& command) const {
    print(arena::answer(client, command.session, machine_context(run), command.text));
  }
  void operator()(const arena_command::Issue& command) const {
    print(arena::report_issue(client, command.session, machine_context(run), command.step,
                              command.error_text));
  }
  void operator()(const arena_command::Result& command) const {
    print(arena::report_result(client, command.session, machine_context(run), command.success,
                               command.note));
  }
  void operator()(const arena_command::Status& command) const {
    // This request goes through a2a_call itself, so the raw answer is parsed here before it can be
    // printed.
    print(arena::parse_task(arena::a2a_call(client, "GetTask", {{"id", task_id_of(command)}})));
  }
  void operator()(const arena_command::Ask& command) const {
    const Config& config = run.context.config();
    // The question passes through arena::redact, with the kQuestionBytes limit and the configured
    // user name, before it enters the request.
    const json action = {
        {"action", "ask"},
        {"question", arena::redact(command.question, arena::kQuestionBytes, config.user_name)},
        {"profile", machine_context(run)},
        {"language", settings::language(config)}};
    print(arena::send_action(client, action));
  }
};

}  // namespace

// Nothing is cached here: each call detects the hardware again.
json machine_context(const Invocation& run) {
  return arena::machine_profile(run.context.config(), hardware::detect(run.context.config()),
                                run.plan);
}

void run_command(const command::Arena& arena, const Invocation& run) {
  const arena::ArenaClient client(run.context);
  // A session without a stored task is known here: `status` says so before anything is sent.
  if (const auto* status = std::get_if<arena_command::Status>(&arena.command)) {
    // The result is dropped; Arm looks the task up again when it sends the request.
    arena::task_id_of(run.context.config(), status->session);
  }
  arena::signed_in_me(client);
  std::visit(Arm{run, client}, arena.command);
}

}  // namespace pxk::cli
