/*
 * Names PowerShell as the executor and leaves the argument vector to powershell_argv.
 */
#include "core/step_shell.hpp"

namespace pxk::step_shell {

const char* executor_name() {
  return "powershell";
}

std::vector<std::string> argv(const std::string& command) {
  return powershell_argv(command);
}

}  // namespace pxk::step_shell
