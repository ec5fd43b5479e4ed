/*
 * Builds the PowerShell invocation for a step, with prologue and command joined into one script
 * argument.
 */
#include "core/step_shell.hpp"

namespace pxk::step_shell {

std::string powershell_script(const std::string& command) {
  std::string script =
      "[Console]::OutputEncoding=[Text.Encoding]::UTF8;$ErrorActionPreference='Stop';\n";
  // The prologue ends in a line feed, so the command starts on its own line.
  script.append(command);
  return script;
}

std::vector<std::string> powershell_argv(const std::string& command) {
  return {"powershell.exe", "-NoProfile", "-NonInteractive",         "-ExecutionPolicy",
          "Bypass",         "-Command",   powershell_script(command)};
}

}  // namespace pxk::step_shell
