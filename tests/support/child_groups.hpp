#pragma once
// Ending the groups of processes that a test started in its own process: a plan step runs in a
// group of its own (POSIX: a process group led by a child of the process that runs it; Windows: a
// job object holding a child of that process), so a test that fails half-way through a step
// would leave it running, and whatever waits for it (a thread that runs it, a server that serves
// it) would wait for its end. end_child_groups() ends every such group of this process;
// ChildGroupsEnder does so when it goes out of scope: declare it after what would wait.

namespace pxk::testing {

// POSIX: every process group that a live child of this process leads is killed. Windows: every
// child of this process that belongs to a job is ended, with what it started.
void end_child_groups();

struct ChildGroupsEnder {
  ChildGroupsEnder() = default;
  ChildGroupsEnder(const ChildGroupsEnder&) = delete;
  ChildGroupsEnder& operator=(const ChildGroupsEnder&) = delete;
  ~ChildGroupsEnder() { end_child_groups(); }
};

}  // namespace pxk::testing
