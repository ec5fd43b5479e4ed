/*
 * Finds the groups through the stat files in Linux's /proc, so no record of started children is
 * needed.
 */
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/child_groups.hpp"
#include "support/files.hpp"

namespace pxk::testing {

void end_child_groups() {
  const long self = ::getpid();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = slurp(entry.path() / "stat");
    // The command name may itself hold spaces or ')', so parsing starts after the last one: "42
    // (a) b) S 7 42" gives S, 7, 42.
    const size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + close_paren + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3)
      continue;
    // A pid equal to its group id marks the leader; the negated id makes kill signal the whole
    // group.
    if (ppid == self && pgrp == std::stol(name) && state != 'Z' && state != 'X') {
      ::kill(static_cast<pid_t>(-pgrp), SIGKILL);
    }
  }
}

}  // namespace pxk::testing
