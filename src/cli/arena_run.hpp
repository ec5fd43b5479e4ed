#pragma once
// `pxk arena run NEED`: the whole conversation with Pexara Arena in one command. It sends the
// need, lets the user answer the service's questions, shows the plan and asks for consent, runs
// the steps one at a time, each only after a "y" for that very step, reports every failed step
// and offers the fixes sent back, retries a failed step at most three times in all, and ends by
// reporting whether the deployment works. Replies and the endpoint go to standard output; the
// questions and the loop's own lines to standard error. The end of input at any question ends
// the run with success.

#include <chrono>
#include <nlohmann/json.hpp>

#include "cli/cli.hpp"
#include "cli/invocation.hpp"
#include "core/arena/client.hpp"

namespace pxk::cli {

// The time limit of every step the loop runs.
inline constexpr std::chrono::seconds kStepTimeLimit{3600};
// How many times a plan step is tried before the loop stops.
inline constexpr int kStepAttempts = 3;

// The loop, after the login check, with the machine profile taken once for the whole run.
void run_arena_loop(const arena_command::Run& command, const Invocation& run,
                    const arena::ArenaClient& client, const nlohmann::json& profile);

}  // namespace pxk::cli
