// A process group's tie to its caller: the caller (a stand-in, process_group_holder) killed while
// its child runs ends the whole group and the capture files; once the child has ended by itself,
// what it started outlives the caller.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/process/group.hpp"
#include "common/process/process.hpp"
#include "started_children.hpp"
#include "support/files.hpp"

namespace pxk::process {
namespace {

namespace fs = std::filesystem;
using pxk::testing::eventually;
using pxk::testing::slurp;

const fs::path kFakes = PXK_FAKES_BIN_DIR;

bool alive(uint32_t pid) {
  return identity(pid).has_value();
}

class GroupTie : public pxk::testing::StartedChildren {
 protected:
  // Starts the holder with `script` run by /bin/sh -c, in its own session like a user's pxk.
  uint32_t hold(const std::string& script) {
    return track(spawn_detached(kFakes / "process_group_holder",
                                {dir_.string(), "/bin/sh", "-c", script}, dir_, {},
                                dir_ / "holder.log"));
  }
  // The process id the script wrote to `name` once it is there in full.
  uint32_t pid_in(const std::string& name) {
    EXPECT_TRUE(eventually([&] { return fs::exists(dir_ / name); })) << name;
    return track(static_cast<uint32_t>(std::stoul(slurp(dir_ / name))));
  }
  // Writes `what` to `name` atomically, in shell.
  std::string note(const std::string& what, const std::string& name) const {
    const std::string file = (dir_ / name).string();
    return "echo " + what + " > '" + file + ".tmp'; mv '" + file + ".tmp' '" + file + "'; ";
  }
};

TEST_F(GroupTie, TheCallersEndEndsARunningGroupAndItsCaptures) {
  const uint32_t holder = hold("sleep 120 & " + note("$!", "bg.pid") + note("$PPID", "leader.pid") +
                               note("$$", "sh.pid") + "wait");
  const uint32_t shell = pid_in("sh.pid");
  const uint32_t background = pid_in("bg.pid");
  const uint32_t leader = pid_in("leader.pid");
  ASSERT_TRUE(alive(shell) && alive(background) && alive(leader));
  ASSERT_TRUE(fs::exists(dir_ / "child.out"));

  // The leader keeps nothing of its caller: only its own pipe and the child's process descriptor,
  // so no output stream or listening socket of the caller outlives the caller in it.
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(leader) + "/fd")) {
    const std::string target = fs::read_symlink(fd.path()).string();
    EXPECT_TRUE(target.starts_with("pipe:") || target == "anon_inode:[pidfd]") << target;
  }

  ::kill(static_cast<pid_t>(holder), SIGKILL);
  EXPECT_TRUE(eventually([&] { return !alive(shell) && !alive(background) && !alive(leader); }));
  EXPECT_FALSE(fs::exists(dir_ / "child.out"));
  EXPECT_FALSE(fs::exists(dir_ / "child.err"));
  EXPECT_FALSE(fs::exists(dir_ / "ended"));
}

TEST_F(GroupTie, WhatAnEndedChildStartedOutlivesTheCaller) {
  const uint32_t holder =
      hold("sleep 120 >/dev/null 2>&1 & " + note("$!", "bg.pid") + note("$PPID", "leader.pid"));
  const uint32_t background = pid_in("bg.pid");
  const uint32_t leader = pid_in("leader.pid");
  ASSERT_TRUE(eventually([&] { return fs::exists(dir_ / "ended"); }));
  EXPECT_EQ(slurp(dir_ / "ended"), "0\n");
  // Nobody is left to end the group once its leader is gone with the child's end.
  EXPECT_TRUE(eventually([&] { return !alive(leader); }));

  ::kill(static_cast<pid_t>(holder), SIGKILL);
  ASSERT_TRUE(eventually([&] { return !alive(holder); }));
  EXPECT_TRUE(alive(background));
}

}  // namespace
}  // namespace pxk::process
