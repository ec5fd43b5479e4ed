#pragma once
// The account commands run in memory against the fake Pexara Arena with the fake clock: the
// fixture and the `login` records of the account suites.

#include <optional>
#include <string>

#include "cli/account.hpp"
#include "support/arena_fixture.hpp"
#include "support/captured_output.hpp"
#include "support/error_of.hpp"

namespace pxk::cli {

inline constexpr const char* kWaiting =
    "\n用 GitHub 登录后点 Authorize；确认码 ABCD-EFGH。等待授权……\n";
inline constexpr const char* kNotSignedIn =
    "未登录。运行 pxk login，用 GitHub 登录 Pexara Arena。\n";

// The `login` records: the device path, and the e-mail path's two steps.
inline command::Login device(bool no_browser) {
  command::Login l;
  l.no_browser = no_browser;
  return l;
}
inline command::Login email_and_code(std::optional<std::string> email,
                                     std::optional<std::string> code) {
  command::Login l;
  l.email = std::move(email);
  l.code = std::move(code);
  return l;
}

class AccountCommands : public testing::ArenaTest {
 protected:
  // What the command printed on standard output (it prints nothing on standard error).
  template <class Command>
  std::string run(const Command& command, bool json = false) {
    const Context context = testing::test_context(config, clock);
    const Plan plan = Plan::builtin(config.hosts);
    testing::CapturedOutput output;
    run_command(command, Invocation{context, plan, json, output});
    EXPECT_EQ(output.err_text, "");
    return output.out_text;
  }
  std::string login_error(const command::Login& login) {
    return testing::error_of([&] { run(login); }).joined();
  }
  std::string device_page() const { return arena.url("/device?user_code=ABCD-EFGH"); }
  std::string signed_in_creds() const {
    return creds_for(R"("token":")" + arena.token() + R"(","install_id":"i","account":true)");
  }
};

}  // namespace pxk::cli
