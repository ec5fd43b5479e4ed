// Started detached by tests: prints what it was given (open descriptors, working folder, the
// PXK_PROBE_VALUE variable and its arguments) to standard output and error, then waits up to 60 s.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

int main(int argc, char** argv) {
  std::set<int> fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    const int own = dirfd(d);
    while (const dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const int fd = std::atoi(e->d_name);
      if (fd != own) fds.insert(fd);
    }
    closedir(d);
  }
  std::string list;
  for (int fd : fds) {
    if (!list.empty()) list += ' ';
    list += std::to_string(fd);
  }
  const char* value = std::getenv("PXK_PROBE_VALUE");
  std::printf("started\nfds: %s\ncwd: %s\nvalue: %s\n", list.c_str(),
              std::filesystem::current_path().c_str(), value ? value : "(unset)");
  for (int i = 1; i < argc; ++i) std::printf("arg: %s\n", argv[i]);
  std::fflush(stdout);
  std::fprintf(stderr, "stderr line\n");
  std::fflush(stderr);
  const bool stdin_empty = std::getchar() == EOF;
  std::printf("stdin: %s\n", stdin_empty ? "empty" : "data");
  std::fflush(stdout);
  for (int i = 0; i < 60; ++i) sleep(1);
  return 0;
}
