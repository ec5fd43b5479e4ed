#pragma once
// What fsutil.cpp and its platform halves (fsutil_posix.cpp, fsutil_win32.cpp) give each other;
// private to those three files.

#include <cstdint>
#include <filesystem>

#include "common/os/fsutil.hpp"

namespace pxk::os::detail {

// Per platform: this process's id, and whether no process `pid` runs any more (one that cannot
// be asked about counts as running). The os layer stands below the process helpers, so it asks
// the system itself.
uint32_t own_pid();
bool process_gone(uint32_t pid);

// Called by the platform halves before each step of write_atomic.
void fault_point(WriteStep step);

// A fresh temporary file name for `target`, in its folder: the prefix, this process's id, a
// counter and a clock reading.
std::filesystem::path temp_path(const std::filesystem::path& target);

// Removes the temporary files of `target` whose writer no longer runs. A writer of this process
// may be busy with its own, so those are left alone; so is anything that cannot be examined.
void remove_stale_temps(const std::filesystem::path& target);

}  // namespace pxk::os::detail
