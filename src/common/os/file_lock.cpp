// The platform-neutral part of FileLock: opening the lock file and moving ownership; taking the
// lock itself is per platform (lock_native).
#include "common/os/file_lock.hpp"

#include "common/error.hpp"
#include "common/os/file_open.hpp"
#include "common/path_text.hpp"

namespace pxk::os {

namespace detail {
// Takes the exclusive lock on the open lock file `handle`, waiting for it when `wait`. False when
// it is held elsewhere and `wait` is not set; throws the system error otherwise.
bool lock_native(std::intptr_t handle, bool wait);
}  // namespace detail

namespace {

std::optional<FileLock::Handle> acquire(const std::filesystem::path& path, bool wait) {
  return with_context("写入 " + path_text(path), [&]() -> std::optional<FileLock::Handle> {
    const std::intptr_t handle = open_no_follow(path, WriteOpen::keep);
    try {
      if (!detail::lock_native(handle, wait)) {
        close_native(handle);
        return std::nullopt;
      }
    } catch (...) {
      close_native(handle);
      throw;
    }
    return handle;
  });
}

}  // namespace

std::optional<FileLock> FileLock::try_lock(const std::filesystem::path& path) {
  if (auto handle = acquire(path, false)) return FileLock(*handle);
  return std::nullopt;
}

FileLock FileLock::lock(const std::filesystem::path& path) {
  return FileLock(*acquire(path, true));
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) {
  other.handle_ = kNone;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

FileLock::~FileLock() {
  release();
}

void FileLock::release() noexcept {
  // Closing the file releases the lock.
  if (handle_ != kNone) close_native(handle_);
  handle_ = kNone;
}

}  // namespace pxk::os
