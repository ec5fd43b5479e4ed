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
  using Handle = std::intptr_t;  // the open lock file (see open_no_follow)

  // Creates the lock file (user-only) when missing and takes the lock without waiting. Returns
  // nothing when another holder has it. The lock file is opened as open_no_follow does: a link
  // or anything but a regular file there is refused, never followed. Failures throw pxk::Error
  // "写入 {path}" over the cause.
  static std::optional<FileLock> try_lock(const std::filesystem::path& path);
  // As try_lock, but waits until the lock is free (a load-modify-save pass over a shared file).
  static FileLock lock(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  static constexpr Handle kNone = -1;
  explicit FileLock(Handle handle) : handle_(handle) {}
  void release() noexcept;
  Handle handle_ = kNone;
};

}  // namespace pxk::os
