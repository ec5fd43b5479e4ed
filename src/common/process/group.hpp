#pragma once
// A child that runs as the head of a group of processes of its own, so that the whole group (the
// child and everything it starts, in the background too) can be ended at once: a command of a
// plan step, which may start downloads that must not outlive its time limit.
//
// POSIX: the child leads a new process group; Windows: the child is put in a job object of its
// own before it runs. Standard input is the null device; standard output and error go to the
// native handles given. The portable caller does the waiting (through its clock) by polling.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/process/process.hpp"

namespace pxk::process {

// How long end_group waits for the ended processes to be gone.
inline constexpr std::chrono::seconds kGroupEndWait{5};

struct GroupStart {
  // argv[0]: the program, an absolute path (Windows: a bare system tool name is taken from the
  // system folder, as run_hidden does)
  std::vector<std::string> argv;
  Environment set;                 // variables added to the caller's environment, or replaced
  std::vector<std::string> unset;  // variables of the caller's environment left out
  std::intptr_t out = -1;          // native handles (os::open_no_follow) for standard output
  std::intptr_t err = -1;          // and standard error; the caller keeps and closes them
};

class GroupChild {
 public:
  // Starts the child; throws the system error, without context, when it cannot be started.
  explicit GroupChild(const GroupStart& start);
  // A group still running is ended (end_group): abandoning the child never leaves it behind.
  ~GroupChild();
  GroupChild(const GroupChild&) = delete;
  GroupChild& operator=(const GroupChild&) = delete;

  // The child's exit code once it has ended (POSIX: 128 + the signal for a child a signal ended;
  // Windows: the 32-bit code read as signed), none while it runs. Other members of the group are
  // not waited for. Throws the system error when the child's state cannot be read.
  std::optional<int32_t> poll();

  // Ends every process of the group forcibly, then waits, at most kGroupEndWait in all, until the
  // child has ended and no other member is left. Never throws; a failure to end is ignored.
  void end_group() noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pxk::process
