#pragma once
// The `arena` group: direct access to Pexara Arena from the console, one request per command
// (profile, start, answer, issue, result, status, ask), and the interactive `arena run`
// (arena_run.hpp). Every subcommand first checks the login (arena::signed_in_me: no token or a
// rejected one stops it, an unreachable service lets it go on); all but `status` then probe this
// PC for the machine profile. Replies are printed by print_arena_reply, honouring --json.

#include <nlohmann/json.hpp>

#include "cli/cli.hpp"
#include "cli/invocation.hpp"
#include "core/arena/client.hpp"

namespace pxk::cli {

void run_command(const command::Arena& arena, const Invocation& run);

// The machine profile of this PC: the hardware probe, then arena::machine_profile.
nlohmann::json machine_context(const Invocation& run);

}  // namespace pxk::cli
