/*
 * Runs a step through PowerShell, with powershell_argv building the argument list.
 */
#include "core/agent/step_shell.hpp"

namespace pxk::agent {

const char* executor_name() {
  return "powershell";
}

std::vector<std::string> step_shell(const std::string& command) {
  return powershell_argv(command);
}

}  // namespace pxk::agent
