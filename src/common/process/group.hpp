#pragma once
// A child that runs as the head of a group of processes of its own, so that the whole group (the
// child and everything it starts, in the background too) can be ended at once: a command of a
// plan step, which may start downloads that must not outlive its time limit.
//
// POSIX: a small leader of our own heads a new process group and starts the child in it;
// Windows: the child is put in a job object of its own before it runs. Standard input is the null
// device; standard output and error go to the native handles given. The portable caller does the
// waiting (through its clock) by polling.
//
// The end of the caller, whichever way it ends (a normal exit, Ctrl-C, a kill, a crash) while the
// child runs, ends the whole group as end_group does, with no signal handler in the caller: on
// POSIX the leader sees the end of a pipe whose only write end the caller holds; on Windows the
// job is made to end with its last handle, which only the caller holds. Once the child has ended
// by itself, nothing is ended any more, whenever and however the caller ends: what the child
// started in the background lives on (on Windows the job's limit is lifted when poll() first sees
// the end, so an end of the caller in the moment between the two still ends the group).

#include <chrono>
#include <cstdint>
#include <filesystem>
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
  // POSIX: files the leader removes when it ends the group because the caller is gone (the
  // capture files the caller would have removed itself). Windows leaves them.
  std::vector<std::filesystem::path> remove_when_orphaned;
};

class GroupChild {
 public:
  // Starts the child; throws the system error, without context, when it cannot be started (or
  // the group cannot be made).
  explicit GroupChild(const GroupStart& start);
  // A group still running is ended (end_group): abandoning the child never leaves it behind.
  ~GroupChild();
  GroupChild(const GroupChild&) = delete;
  GroupChild& operator=(const GroupChild&) = delete;

  // The child's exit code once it has ended (POSIX: 128 + the signal for a child a signal ended;
  // Windows: the 32-bit code read as signed), none while it runs. Other members of the group are
  // not waited for, and from here on are no longer ended with the caller. Throws the system error
  // when the child's state cannot be read.
  std::optional<int32_t> poll();

  // Ends every process of the group forcibly, then waits, at most kGroupEndWait in all, until the
  // child has ended and no other member is left. Never throws; a failure to end is ignored.
  void end_group() noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pxk::process
