// A second process for file-lock tests: `process_lock_bump <folder> <times>` takes
// <folder>/counter.lock, reads the number in <folder>/counter (none counts as 0), writes it back
// one higher and lets the lock go, <times> times.
#include <string>

#include "common/error.hpp"
#include "common/os/file_lock.hpp"
#include "common/os/fsutil.hpp"
#include "common/path_text.hpp"
#include "fakes/child/child.hpp"

namespace child = pxk::fakes::child;

int main(int argc, char** argv) {
  const std::vector<std::string> args = child::arguments(argc, argv);
  if (args.size() != 2) return 2;
  const auto folder = pxk::path_from_utf8(args[0]);
  const int times = std::stoi(args[1]);
  try {
    for (int i = 0; i < times; ++i) {
      const auto lock = pxk::os::FileLock::lock(folder / "counter.lock");
      std::string text;
      try {
        text = pxk::os::read_file(folder / "counter");
      } catch (const pxk::Error&) {
      }
      const int n = text.empty() ? 0 : std::stoi(text);
      pxk::os::write_atomic(folder / "counter", std::to_string(n + 1));
    }
  } catch (const pxk::Error&) {
    return 1;
  }
  return 0;
}
