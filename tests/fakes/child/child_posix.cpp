/*
 * Answers the fakes' questions about the system on Linux, taking the open descriptors and the
 * program's own path from /proc. The listener and the marker file are opened without a
 * close-on-exec flag and never closed, so their descriptors last until the process ends and pass
 * through the fork and execv of start_child.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <stdexcept>

#include "fakes/child/child.hpp"

namespace pxk::fakes::child {

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

void binary_output() {}

std::string inherited() {
  std::set<int> fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    const int own = dirfd(d);
    while (const dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const int fd = std::atoi(e->d_name);
      // The directory stream's own descriptor is listed too, though no parent passed it on: with
      // 0, 1 and 2 open and the stream on 3, the result is "fds: 0 1 2".
      if (fd != own) fds.insert(fd);
    }
    closedir(d);
  }
  std::string list = "fds:";
  for (int fd : fds) list += ' ' + std::to_string(fd);
  return list;
}

std::string standing() { return getsid(0) == getpid() ? "session: own" : "session: shared"; }

uint16_t listen_loopback() {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);  // deliberately without SOCK_CLOEXEC
  // The zeroed port lets the kernel pick a free one, which getsockname then writes back into addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len)) {
    throw std::runtime_error("no listener");
  }
  return ntohs(addr.sin_port);
}

void plant_inheritable_file(const std::filesystem::path& marker) {
  // Deliberately without O_CLOEXEC.
  if (open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) < 0) {
    throw std::runtime_error("no marker file");
  }
}

std::filesystem::path self() { return std::filesystem::read_symlink("/proc/self/exe"); }

uint32_t start_child(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> all{program.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into the strings of `all`, which must not change or go away before execv.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    execv(argv[0], argv.data());
    // Reached only when execv failed. The caller already has its process id by then, so this shows
    // only as exit status 127; _exit leaves the parent's copied stdio buffers unflushed.
    _exit(127);
  }
  return static_cast<uint32_t>(pid);
}

uint32_t own_pid() { return static_cast<uint32_t>(getpid()); }

void sleep_seconds(int seconds) { sleep(static_cast<unsigned>(seconds)); }

}  // namespace pxk::fakes::child
