#pragma once
// An exclusive advisory lock held on a lock file for as long as the object lives. Two holders
// never coexist, whether they are in one process or in two; the lock is released when the
// object dies or the process ends, so a crashed holder leaves no stale lock behind.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace pxk::os {

class FileLock {
 public:
  // Creates the lock file when missing and takes the lock without waiting. Returns nothing
  // when another holder has it; throws pxk::Error (the system's text) when the file cannot be
  // opened or locked for another reason.
  static std::optional<FileLock> try_lock(const std::filesystem::path& path);
  // As try_lock, but waits until the lock is free (a load-modify-save pass over a shared file).
  static FileLock lock(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  void release() noexcept;
  std::intptr_t handle_ = -1;
};

}  // namespace pxk::os
