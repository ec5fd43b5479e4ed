/*
 * Reads a zip's central directory directly from an open FILE. find_directory searches for the end
 * record from the back of the file and goes on to the zip64 record when a field is at its maximum;
 * raw_entry_names then loads the whole directory in one read and walks its entries. Structure that
 * is missing, cut short or has the wrong signature gives nullopt, not an exception.
 */
#include "core/archive/raw_names.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace pxk::archive {

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kEntrySignature = 0x02014b50;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kEntrySize = 46;
constexpr size_t kMaxComment = 0xFFFF;

// Does no bounds check: the caller makes sure that at + width lies within `bytes`. The cast to
// unsigned char keeps bytes from 0x80 up from being sign-extended into the higher bits.
uint64_t little_endian(std::string_view bytes, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = width; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// Allocates `size` bytes before reading, so callers must bound it first. A short read counts as a
// failure.
std::optional<std::string> read_at(std::FILE* file, uint64_t offset, uint64_t size) {
  // off_t is signed, and a zip64 offset taken from the file can be too large for it.
  if (offset > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return std::nullopt;
  std::string out(static_cast<size_t>(size), '\0');
  if (size > 0 && std::fread(out.data(), 1, out.size(), file) != out.size()) return std::nullopt;
  return out;
}

struct Directory {
  uint64_t entries = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
};

// The directory that the last end record names (its zip64 form when the record says so).
std::optional<Directory> find_directory(std::FILE* file) {
  if (fseeko(file, 0, SEEK_END) != 0) return std::nullopt;
  const off_t end = ftello(file);
  if (end < static_cast<off_t>(kEndSize)) return std::nullopt;
  const uint64_t file_size = static_cast<uint64_t>(end);
  // The end record is 22 bytes plus a comment of at most 65535, so its start must lie in the last
  // 65557 bytes.
  const uint64_t tail_size = std::min<uint64_t>(file_size, kEndSize + kMaxComment);
  const auto tail = read_at(file, file_size - tail_size, tail_size);
  if (!tail) return std::nullopt;
  // The first position tried is size - 22, the last place where a whole record fits; going
  // backwards lets the last record win.
  for (size_t at = tail->size() - kEndSize + 1; at-- > 0;) {
    if (little_endian(*tail, at, 4) != kEndSignature) continue;
    // A signature whose comment would run past the end of the file is a chance match, so the
    // search goes on.
    if (at + kEndSize + little_endian(*tail, at + 20, 2) > tail->size()) continue;
    Directory d{little_endian(*tail, at + 10, 2), little_endian(*tail, at + 12, 4),
                little_endian(*tail, at + 16, 4)};
    // A field with all bits set means that the real value is in the zip64 record.
    if (d.entries != 0xFFFF && d.size != 0xFFFFFFFF && d.offset != 0xFFFFFFFF) return d;
    // Turns the position in the tail into one in the file; the zip64 locator sits directly before
    // the end record.
    const uint64_t record = file_size - tail_size + at;
    if (record < kZip64LocatorSize) return std::nullopt;
    const auto locator = read_at(file, record - kZip64LocatorSize, kZip64LocatorSize);
    if (!locator || little_endian(*locator, 0, 4) != kZip64LocatorSignature) return std::nullopt;
    const auto end64 = read_at(file, little_endian(*locator, 8, 8), kZip64EndSize);
    if (!end64 || little_endian(*end64, 0, 4) != kZip64EndSignature) return std::nullopt;
    return Directory{little_endian(*end64, 32, 8), little_endian(*end64, 40, 8),
                     little_endian(*end64, 48, 8)};
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> raw_entry_names(std::FILE* file) {
  const auto directory = find_directory(file);
  // An entry takes at least 46 bytes, so a 100-byte directory can hold no more than 2. Dividing
  // avoids the overflow that multiplying a huge count could cause.
  if (!directory || directory->size > kMaxDirectoryBytes ||
      directory->entries > directory->size / kEntrySize) {
    return std::nullopt;
  }
  const auto bytes = read_at(file, directory->offset, directory->size);
  if (!bytes) return std::nullopt;
  std::vector<std::string> names;
  size_t at = 0;
  for (uint64_t i = 0; i < directory->entries; ++i) {
    if (at + kEntrySize > bytes->size() || little_endian(*bytes, at, 4) != kEntrySignature) {
      return std::nullopt;
    }
    const size_t name_size = little_endian(*bytes, at + 28, 2);
    // The name, extra field and comment follow the fixed header, and all three must be skipped to
    // reach the next entry.
    const size_t rest =
        name_size + little_endian(*bytes, at + 30, 2) + little_endian(*bytes, at + 32, 2);
    if (at + kEntrySize + rest > bytes->size()) return std::nullopt;
    names.push_back(bytes->substr(at + kEntrySize, name_size));
    at += kEntrySize + rest;
  }
  return names;
}

}  // namespace pxk::archive
