#pragma once
// The shell a plan step's command runs in. Pexara Arena writes steps for the shell of the PC it
// talks to (the profile's `client.executor`): PowerShell on Windows, sh elsewhere. The step
// runner starts commands with it, and the machine profile names it.

#include <string>
#include <vector>

namespace pxk::step_shell {

// What the profile's client block names as the executor of this platform: "powershell" on
// Windows, "sh" elsewhere.
const char* executor_name();

// The PowerShell script of a command: UTF-8 output and stop at the first error, then the command.
std::string powershell_script(const std::string& command);

// The PowerShell argument vector of a command: "powershell.exe", "-NoProfile", "-NonInteractive",
// "-ExecutionPolicy", "Bypass", "-Command" and the script as one argument.
std::vector<std::string> powershell_argv(const std::string& command);

// The argument vector this platform runs a command with: powershell_argv on Windows,
// "/bin/sh", "-c" and the command elsewhere.
std::vector<std::string> argv(const std::string& command);

}  // namespace pxk::step_shell
