/*
 * Carries out the console commands for signing in to Pexara Arena, signing out and asking who is
 * signed in. Each command builds its own ArenaClient from the invocation's context, leaves the
 * exchange with the service to the core arena functions and turns their result into console text.
 * Login has three paths, chosen by its options; the device path has to print its instructions
 * before it blocks waiting for the approval.
 */
#include "cli/account.hpp"

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/json/members.hpp"
#include "common/process/process.hpp"
#include "core/arena/client.hpp"
#include "core/arena/config.hpp"
#include "core/arena/device_login.hpp"
#include "core/arena/email_login.hpp"

namespace pxk::cli {
namespace {

constexpr const char* kNotSignedIn = "未登录。运行 pxk login，用 GitHub 登录 Pexara Arena。\n";

void login_with_device(const arena::ArenaClient& client, bool no_browser, Output& output) {
  const nlohmann::json start = arena::start_device_login(client);
  // The complete address is preferred, since in the standard device flow it already carries the
  // user code; the plain one is the fallback, and an empty text stands for neither.
  const std::string address =
      json::text_member(start, "verification_uri_complete")
          .value_or(json::text_member(start, "verification_uri").value_or(""));
  bool opened = false;
  if (!no_browser) {
    try {
      process::open_https_url(address);
      opened = true;
    } catch (const Error&) {
      // Not shown: the user opens the address from the line below.
    }
  }
  std::string instructions = opened ? "已在浏览器打开：" : "请在浏览器打开：";
  instructions.append(address).append("\n用 GitHub 登录后点 Authorize；确认码 ");
  instructions.append(json::text_member(start, "user_code").value_or(""));
  instructions.append("。等待授权……\n");
  // Shown before the wait, because the wait ends well only once the user has acted on these lines.
  output.out(instructions);

  const arena::ArenaStatus status = arena::wait_device_token(client, start);
  if (!status.signed_in) throw Error("登录已失效或设备已被吊销，请重新运行 pxk login");
  output.out("已登录 Pexara Arena " + display_name(status) + "。\n");
}

}  // namespace

std::string display_name(const arena::ArenaStatus& status) {
  if (!status.detail) return "";
  const auto user = status.detail->find("user");
  if (user == status.detail->end()) return "";
  return json::text_member(*user, "display_name").value_or("");
}

void run_command(const command::Login& login, const Invocation& run) {
  const arena::ArenaClient client(run.context);
  if (login.code) {
    const nlohmann::json result = arena::verify_email(client, *login.code);
    run.output.out("已登录 Pexara Arena（" + result.at("email").get<std::string>() + "）。\n");
  } else if (login.email) {
    arena::register_email(client, *login.email);
    run.output.out("验证码已发到 " + *login.email + "，收到后运行：pxk login --code <验证码>\n");
  } else {
    login_with_device(client, login.no_browser, run.output);
  }
}

void run_command(const command::Logout&, const Invocation& run) {
  const arena::ArenaClient client(run.context);
  run.output.out(arena::sign_out(client) ? "已退出登录，Pexara Arena 上的本机授权已吊销。\n"
                                         : "已删除本机登录凭据。\n");
}

void run_command(const command::Whoami&, const Invocation& run) {
  const arena::ArenaClient client(run.context);
  arena::ArenaStatus status;
  try {
    status = arena::device_me(client);
  } catch (const Error& e) {
    // A failed check does not prove that the user is signed out, so the locally held login decides
    // which message is shown. Both ways return normally.
    if (!arena::is_signed_in(client)) {
      run.output.out(kNotSignedIn);
      return;
    }
    run.output.out("本机已登录（暂时连不上 Pexara Arena，未能核对：" + e.message() + "）\n");
    return;
  }
  if (run.json) {
    // With --json a signed-out status is printed as a record too; the sign-in hint belongs to the
    // plain form.
    run.output.json(status.to_pretty());
  } else if (status.signed_in) {
    run.output.out("已登录 Pexara Arena：" + display_name(status) + "\n");
  } else {
    run.output.out(kNotSignedIn);
  }
}

}  // namespace pxk::cli
