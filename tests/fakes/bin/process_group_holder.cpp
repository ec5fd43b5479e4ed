// A stand-in for pxk while a plan step runs: `process_group_holder <folder> <program> [args…]`
// starts the program as a process::GroupChild whose output goes to <folder>/child.out and
// <folder>/child.err (named to be removed should the holder end first), writes the child's exit
// code to <folder>/ended once the child has ended by itself, and then waits to be killed. It
// gives up after 120 s so that a failed test leaves nothing behind for long.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/os/file_open.hpp"
#include "common/path_text.hpp"
#include "common/process/group.hpp"
#include "fakes/child/child.hpp"

namespace child = pxk::fakes::child;
namespace process = pxk::process;

int main(int argc, char** argv) {
  const std::vector<std::string> args = child::arguments(argc, argv);
  if (args.size() < 2) return 2;
  const std::filesystem::path folder = pxk::path_from_utf8(args[0]);
  const std::filesystem::path out = folder / "child.out", err = folder / "child.err";
  process::GroupStart start;
  start.argv.assign(args.begin() + 1, args.end());
  start.out = pxk::os::open_no_follow(out, pxk::os::WriteOpen::truncate);
  start.err = pxk::os::open_no_follow(err, pxk::os::WriteOpen::truncate);
  start.remove_when_orphaned = {out, err};
  process::GroupChild group(start);
  for (int tick = 0; tick < 120 * 50; ++tick) {
    if (const auto code = group.poll()) {
      std::ofstream(folder / "ended.tmp") << *code << '\n';
      std::filesystem::rename(folder / "ended.tmp", folder / "ended");
      for (int i = 0; i < 120; ++i) child::sleep_seconds(1);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 1;
}
