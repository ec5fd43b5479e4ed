#pragma once
// Unpacking release zips into a folder.

#include <cstdint>
#include <filesystem>

namespace pxk::archive {

// The most bytes one archive may unpack to; a bigger one (a zip bomb) fails before or while writing.
inline constexpr std::uint64_t kMaxUnpackedBytes = 8ull << 30;

// Unpacks `zip` into `target` (created with its parents). When every entry lies under one common
// top folder, that folder is dropped. Entries are written in index order; folders are created,
// files created or truncated. Nothing else in `target` is touched and no symbolic link is made.
//
// Fails with the file system's error when `zip` cannot be opened; with "不是有效的 zip" over the
// zip reader's error when it is no archive; with "压缩包含非法路径" for an entry whose name would
// lead out of `target` (or, on Windows, names a device or a stream); with "压缩包含符号链接" for a
// symbolic-link entry; with "压缩包解压后超过 {} 字节" when the data would exceed `max_bytes`;
// and with the zip reader's or file system's error otherwise (encrypted entries, CRC errors).
// A failure ends the unpacking at once: what was written before it stays, possibly cut short.
void extract_zip(const std::filesystem::path& zip, const std::filesystem::path& target,
                 std::uint64_t max_bytes = kMaxUnpackedBytes);

}  // namespace pxk::archive
