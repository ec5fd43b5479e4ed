#pragma once
// Fixed TCP ports for tests whose servers must be started on a port chosen in advance (pxk's own
// port search from a base, a service port given on its command line). Tests run as parallel
// processes, and a port one of them finds free can be taken by another before its server binds
// it; so each test process owns a block of ports until it ends.
//
// The claim on a block lives where the ports do: a listener on the block's marker port, which no
// other process on the same network can bind meanwhile, whatever temporary folder it uses (a
// second run with another TMPDIR, a container on the host's network). The block's lock file in
// the temporary folder is held as well, so that a test process that claims blocks by the lock
// file alone never shares one either. A block is passed over when its marker or its lock is had
// by another, or when one of its ports is busy (a server an earlier test left behind).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/error.hpp"
#include "common/os/file_lock.hpp"
#include "common/process/process.hpp"
#include "support/held_port.hpp"

namespace pxk::testing {

inline constexpr uint16_t kPortBlockSize = 100;
inline constexpr int kPortBlocks = 120;

// Where the blocks and their markers lie: block n is [first_port + n * block_size, + block_size),
// its marker port first_marker + n (outside every block).
struct PortLayout {
  uint16_t first_port;
  uint16_t block_size;
  uint16_t first_marker;
  int blocks;
};

// The tests' blocks: 120 blocks of 100 ports in 20000–31999, below the kernel's range of
// ephemeral ports, marked by the ports 19800–19919.
inline constexpr PortLayout kTestPorts{20000, kPortBlockSize, 19800, kPortBlocks};

// A block claimed by this process, until the object dies.
class PortBlock {
 public:
  PortBlock(int index, uint16_t first_port, HeldPort marker, os::FileLock lock)
      : index_(index),
        first_port_(first_port),
        marker_(std::move(marker)),
        lock_(std::move(lock)) {}

  int index() const { return index_; }
  uint16_t first_port() const { return first_port_; }

 private:
  int index_;
  uint16_t first_port_;
  HeldPort marker_;
  os::FileLock lock_;
};

// True when a server could bind every port of [first, first + size) on 127.0.0.1 now.
inline bool ports_free(uint16_t first, uint16_t size) {
  for (uint32_t p = first; p < uint32_t{first} + size; ++p) {
    if (process::find_free_port(static_cast<uint16_t>(p)) != p) return false;
  }
  return true;
}

// The first block of `layout` that this process could claim: its marker bound, its lock file
// "pxk-test-ports-<n>.lock" in `lock_dir` locked, every port of it free. A lock file that cannot
// be opened (another user's, in a shared temporary folder) is passed over like a held one.
inline std::optional<PortBlock> reserve_port_block(const std::filesystem::path& lock_dir,
                                                   const PortLayout& layout) {
  for (int block = 0; block < layout.blocks; ++block) {
    auto marker = HeldPort::try_hold(static_cast<uint16_t>(layout.first_marker + block));
    if (!marker) continue;
    std::optional<os::FileLock> lock;
    try {
      lock =
          os::FileLock::try_lock(lock_dir / ("pxk-test-ports-" + std::to_string(block) + ".lock"));
    } catch (const Error&) {
      // Not ours to open: the next block.
    }
    if (!lock) continue;
    const auto first = static_cast<uint16_t>(layout.first_port + block * layout.block_size);
    if (!ports_free(first, layout.block_size)) continue;
    return PortBlock(block, first, std::move(*marker), std::move(*lock));
  }
  return std::nullopt;
}

// The first port of this process's block of kTestPorts, which no other test process (of any
// build tree, user or temporary folder on this machine's network) uses meanwhile.
inline uint16_t own_port_block() {
  static const uint16_t first = [] {
    static std::optional<PortBlock> held;  // kept until the process ends
    held = reserve_port_block(std::filesystem::temp_directory_path(), kTestPorts);
    if (!held) throw std::runtime_error("every test port block is taken");
    return held->first_port();
  }();
  return first;
}

}  // namespace pxk::testing
