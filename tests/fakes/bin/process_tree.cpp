// A process tree for kill tests: `process_tree <levels> <folder>` writes its pid to
// <folder>/level<levels>.pid, starts the next level below itself (down to level 1) and then waits.
// Each member gives up after 120 s so that a failed test leaves nothing behind for long.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  int level = std::atoi(argv[1]);
  const std::string folder = argv[2];
  for (;;) {
    const std::string file = folder + "/level" + std::to_string(level) + ".pid";
    {
      std::ofstream out(file + ".tmp");
      out << getpid() << '\n';
    }
    std::rename((file + ".tmp").c_str(), file.c_str());
    if (level <= 1) break;
    const pid_t child = fork();
    if (child != 0) break;
    --level;
  }
  for (int i = 0; i < 120; ++i) sleep(1);
  return 0;
}
