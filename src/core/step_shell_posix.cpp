/*
 * Runs a step through sh, which receives the whole command as one argument.
 */
#include "core/step_shell.hpp"

namespace pxk::step_shell {

const char* executor_name() {
  return "sh";
}

std::vector<std::string> argv(const std::string& command) {
  return {"/bin/sh", "-c", command};
}

}  // namespace pxk::step_shell
