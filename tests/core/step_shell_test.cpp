/*
 * Checks the argument vectors that run a step's script. The PowerShell form is tested on every
 * platform, while argv and executor_name choose PowerShell on Windows and sh elsewhere.
 */
#include "core/step_shell.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace pxk::step_shell {
namespace {

using ::testing::ElementsAre;

TEST(StepShell, PowerShellArgumentVector) {
  // The script is one argument, unquoted, after a prefix that sets UTF-8 output and stops on
  // errors.
  EXPECT_THAT(powershell_argv("Get-Date\nexit 3"),
              ElementsAre("powershell.exe", "-NoProfile", "-NonInteractive", "-ExecutionPolicy",
                          "Bypass", "-Command",
                          "[Console]::OutputEncoding=[Text.Encoding]::UTF8;"
                          "$ErrorActionPreference='Stop';\nGet-Date\nexit 3"));
#ifdef _WIN32
  EXPECT_EQ(argv("echo hi"), powershell_argv("echo hi"));
  EXPECT_STREQ(executor_name(), "powershell");
#else
  EXPECT_THAT(argv("echo hi"), ElementsAre("/bin/sh", "-c", "echo hi"));
  EXPECT_STREQ(executor_name(), "sh");
#endif
}

}  // namespace
}  // namespace pxk::step_shell
