#pragma once
// What the process fakes (process_probe, process_short_parent, process_tree, process_listen) need
// of the operating system, for POSIX and for Windows, so that each fake is one program on both.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pxk::fakes::child {

// The program's arguments after its name, as UTF-8. On Windows they are read back from the
// command line by the rules of the C runtime, so a test sees exactly how a child's quoting reads.
std::vector<std::string> arguments(int argc, char** argv);

// Standard output and error write the bytes as given (no line-end translation on Windows).
void binary_output();

// What reached this process from its parent beyond the standard streams: on POSIX
// "fds: 0 1 2 …" (its open descriptors); on Windows "inherited: none", or "inherited: {name}"
// when the file handle whose value PXK_PROBE_HANDLE names is open here.
std::string inherited();

// How the process stands apart from its starter: on POSIX "session: own" when it leads its own
// session, else "session: shared"; on Windows "console: none" when it has no console, else
// "console: attached".
std::string standing();

// A listening TCP socket on 127.0.0.1, deliberately inheritable, that lives until the process
// ends; its port.
uint16_t listen_loopback();

// An open, deliberately inheritable handle of the file `marker` (created), that lives until the
// process ends. On Windows its value goes into PXK_PROBE_HANDLE for a child to look for; on POSIX
// a child that got it shows one more descriptor.
void plant_inheritable_file(const std::filesystem::path& marker);

// This program's own path.
std::filesystem::path self();

// Starts `program` with `args` as an ordinary child (same session, the parent's standard streams);
// its process id. Throws std::runtime_error when it cannot.
uint32_t start_child(const std::filesystem::path& program, const std::vector<std::string>& args);

// This process's id.
uint32_t own_pid();

void sleep_seconds(int seconds);

}  // namespace pxk::fakes::child
