/*
 * Answers the rights check on Windows by running a hidden command, an Error meaning no.
 */
#include "common/error.hpp"
#include "common/process/process.hpp"
#include "core/agent/admin.hpp"

namespace pxk::agent {

bool is_admin() {
  try {
    process::run_hidden("net.exe", {"session"});
    return true;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace pxk::agent
