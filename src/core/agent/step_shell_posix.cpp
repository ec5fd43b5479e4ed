/*
 * Runs a step's command line through /bin/sh, passed whole as one argument.
 */
#include "core/agent/step_shell.hpp"

namespace pxk::agent {

const char* executor_name() {
  return "sh";
}

std::vector<std::string> step_shell(const std::string& command) {
  return {"/bin/sh", "-c", command};
}

}  // namespace pxk::agent
