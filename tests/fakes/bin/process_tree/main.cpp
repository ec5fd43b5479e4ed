// A process tree for kill tests: `process_tree <levels> <folder>` writes its pid to
// <folder>/level<levels>.pid, starts the next level below itself as its own child (down to level
// 1) and then waits. Each member gives up after 120 s so that a failed test leaves nothing behind
// for long.
#include <cstdio>
#include <fstream>
#include <string>

#include "common/path_text.hpp"
#include "fakes/child/child.hpp"

namespace child = pxk::fakes::child;

int main(int argc, char** argv) {
  const std::vector<std::string> args = child::arguments(argc, argv);
  if (args.size() != 2) return 2;
  const int level = std::stoi(args[0]);
  const auto folder = pxk::path_from_utf8(args[1]);
  const auto file = folder / ("level" + std::to_string(level) + ".pid");
  auto temp = file;
  temp += ".tmp";
  std::ofstream(temp) << child::own_pid() << '\n';
  std::filesystem::rename(temp, file);
  if (level > 1) child::start_child(child::self(), {std::to_string(level - 1), args[1]});
  for (int i = 0; i < 120; ++i) child::sleep_seconds(1);
  return 0;
}
