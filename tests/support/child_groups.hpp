#pragma once
// Ending the process groups that a test started in its own process (POSIX): a plan step runs in a
// group led by a child of the process that runs it, so a test that fails half-way through a step
// would leave it running, and whatever waits for it (a thread that runs it, a server that serves
// it) would wait for its end. end_child_groups() ends every group a live child of this process
// leads; ChildGroupsEnder does so when it goes out of scope: declare it after what would wait.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/files.hpp"

namespace pxk::testing {

inline void end_child_groups() {
  const long self = ::getpid();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = slurp(entry.path() / "stat");
    const size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + close_paren + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3)
      continue;
    if (ppid == self && pgrp == std::stol(name) && state != 'Z' && state != 'X') {
      ::kill(static_cast<pid_t>(-pgrp), SIGKILL);
    }
  }
}

struct ChildGroupsEnder {
  ChildGroupsEnder() = default;
  ChildGroupsEnder(const ChildGroupsEnder&) = delete;
  ChildGroupsEnder& operator=(const ChildGroupsEnder&) = delete;
  ~ChildGroupsEnder() { end_child_groups(); }
};

}  // namespace pxk::testing
