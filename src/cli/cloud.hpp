#pragma once
// `pxk cloud models` and `pxk cloud chat`: the plan's online model service reached with the
// user's key, as a quick test. No JSON form.

#include "cli/cli.hpp"
#include "cli/invocation.hpp"

namespace pxk::cli {

// Fails with "方案里没有在线服务配置" without an online model in the plan, then with "请先登录：pxk
// login" without a key for it (cloud::service_key); `models` prints each listed id on a line,
// `chat` the answer (800 tokens; --model, else the plan's assistant model) and a line feed.
void run_command(const command::Cloud& cloud, const Invocation& run);

}  // namespace pxk::cli
