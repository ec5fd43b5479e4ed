#pragma once
// Fixed TCP ports for tests whose servers must be started on a port chosen in advance (the model
// servers read theirs from their arguments or config.json). Tests run as parallel processes, and
// a port one of them finds free can be taken by another before its server binds it; so each test
// process owns a block of ports, held through a lock file until the process ends.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/os/file_lock.hpp"

namespace pxk::testing {

inline constexpr uint16_t kPortBlockSize = 100;

// The first port of this process's block: 100 ports in 20000–31999, below the kernel's range of
// ephemeral ports, that no other test process (of any build tree on this machine) uses meanwhile.
inline uint16_t own_port_block() {
  static const uint16_t first = [] {
    static std::optional<os::FileLock> held;  // kept until the process ends
    for (int block = 0; block < 120; ++block) {
      const auto lock_file = std::filesystem::temp_directory_path() /
                             ("pxk-test-ports-" + std::to_string(block) + ".lock");
      if (auto lock = os::FileLock::try_lock(lock_file)) {
        held.emplace(std::move(*lock));
        return static_cast<uint16_t>(20000 + block * kPortBlockSize);
      }
    }
    throw std::runtime_error("every test port block is taken");
  }();
  return first;
}

}  // namespace pxk::testing
