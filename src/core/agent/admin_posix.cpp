/*
 * Answers the rights check on POSIX systems from the effective user id.
 */
#include <unistd.h>

#include "core/agent/admin.hpp"

namespace pxk::agent {

bool is_admin() {
  return ::geteuid() == 0;
}

}  // namespace pxk::agent
