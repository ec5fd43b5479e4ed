/*
 * Carries out the test helpers with direct POSIX calls and Linux's /proc. Nothing is remembered
 * between calls, so they may come in any order; what they change is the process's environment, the
 * file system or another process. A file or folder call that the system refuses mostly throws,
 * while the two signal senders ignore the result, so a process already gone is no error.
 */
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "support/system.hpp"

namespace pxk::testing {

std::optional<std::string> raw_env(const char* name) {
  // A variable set to nothing gives an empty string, not none. The copy stays valid when set_env
  // later changes the variable.
  if (const char* value = getenv(name)) return std::string(value);
  return std::nullopt;
}

void set_env(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

bool write_native(std::intptr_t handle, std::string_view bytes) {
  // A short write counts as failure; the rest is not retried.
  return ::write(static_cast<int>(handle), bytes.data(), bytes.size()) ==
         static_cast<ssize_t>(bytes.size());
}

std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pxk-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so `pattern` then holds the real name of a folder made
  // with mode 0700.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

bool under_wine() {
  return false;
}

void end_process(uint32_t pid) {
  ::kill(static_cast<pid_t>(pid), SIGTERM);
}

uint32_t ended_pid() {
  const pid_t child = ::fork();
  // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
  // otherwise be run or flushed twice.
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return static_cast<uint32_t>(child);
}

void kill_process(uint32_t pid) {
  ::kill(static_cast<pid_t>(pid), SIGKILL);
}

std::vector<uint32_t> processes_with_environment(const std::string& entry) {
  // A process's environment in /proc is the one it was started with: the changes a process makes
  // to its own later never show there.
  std::vector<uint32_t> out;
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& dir : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = dir.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (name == self) continue;
    std::ifstream in(dir.path() / "environ", std::ios::binary);
    // Entries end with a null and are compared whole, so "A=1" does not match "A=10". An environ
    // that cannot be opened yields no entries, so its process is passed over.
    for (std::string var; std::getline(in, var, '\0');) {
      if (var == entry) {
        out.push_back(static_cast<uint32_t>(std::stoul(name)));
        break;
      }
    }
  }
  return out;
}

std::optional<unsigned> posix_mode(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path.string());
  // The mask drops the file type and the set-id and sticky bits: 0100600 gives 0600.
  return static_cast<unsigned>(st.st_mode & 0777);
}

bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link,
                  bool folder) {
  if (folder) {
    std::filesystem::create_directory_symlink(target, link);
  } else {
    std::filesystem::create_symlink(target, link);
  }
  return true;
}

bool let_write(const std::filesystem::path& dir, Others others) {
  // Adding keeps the bits already there: 0700 becomes 0720 for the group, 0702 for everyone.
  std::filesystem::permissions(dir,
                               others == Others::group ? std::filesystem::perms::group_write
                                                       : std::filesystem::perms::others_write,
                               std::filesystem::perm_options::add);
  return true;
}

bool give_to_another_user(const std::filesystem::path& path) {
  if (::geteuid() != 0) return false;
  if (::chown(path.c_str(), 65534, 65534) != 0) throw std::runtime_error("chown " + path.string());
  return true;
}

bool make_fifo(const std::filesystem::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path.string());
  return true;
}

}  // namespace pxk::testing
