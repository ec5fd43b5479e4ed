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
#include <utility>

#include "common/error.hpp"
#include "common/os/file_lock.hpp"

namespace pxk::testing {

inline constexpr uint16_t kPortBlockSize = 100;
inline constexpr int kPortBlocks = 120;

// The first block of `blocks` whose lock file "pxk-test-ports-<n>.lock" in `dir` this process
// could lock, with its lock. A lock file that cannot be opened (another user's, in a shared
// temporary folder) is passed over like a held one: its block may be in use by that user.
inline std::optional<std::pair<int, os::FileLock>> lock_port_block(const std::filesystem::path& dir,
                                                                   int blocks) {
  for (int block = 0; block < blocks; ++block) {
    const auto lock_file = dir / ("pxk-test-ports-" + std::to_string(block) + ".lock");
    try {
      if (auto lock = os::FileLock::try_lock(lock_file)) {
        return std::make_pair(block, std::move(*lock));
      }
    } catch (const Error&) {
      // Not ours to open: the next block.
    }
  }
  return std::nullopt;
}

// The first port of this process's block: 100 ports in 20000–31999, below the kernel's range of
// ephemeral ports, that no other test process (of any build tree or user on this machine) uses
// meanwhile.
inline uint16_t own_port_block() {
  static const uint16_t first = [] {
    static std::optional<os::FileLock> held;  // kept until the process ends
    auto found = lock_port_block(std::filesystem::temp_directory_path(), kPortBlocks);
    if (!found) throw std::runtime_error("every test port block is taken");
    held.emplace(std::move(found->second));
    return static_cast<uint16_t>(20000 + found->first * kPortBlockSize);
  }();
  return first;
}

}  // namespace pxk::testing
