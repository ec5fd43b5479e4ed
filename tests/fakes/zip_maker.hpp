#pragma once
// Builds zip archives for tests: release packages with a top folder, archives with odd names.
//
//   ZipEntry::file("llama-b1/llama-server", fake_bytes)
//   ZipEntry::from_disk("llama-b1/llama-server", fakes_bin / "fake_llama_server")
//   ZipEntry::folder("llama-b1/")
//   write_zip(dir / "pkg.zip", {...});

#include <filesystem>
#include <string>
#include <vector>

namespace pxk::fakes {

struct ZipEntry {
  enum class Kind { file, disk_file, folder };
  Kind kind = Kind::file;
  std::string name;              // stored as given (slashes, backslashes, ".." and all)
  std::string content;           // Kind::file
  std::filesystem::path source;  // Kind::disk_file, read when the archive is written

  static ZipEntry file(std::string name, std::string content) {
    return {Kind::file, std::move(name), std::move(content), {}};
  }
  static ZipEntry from_disk(std::string name, std::filesystem::path source) {
    return {Kind::disk_file, std::move(name), {}, std::move(source)};
  }
  static ZipEntry folder(std::string name) { return {Kind::folder, std::move(name), {}, {}}; }
};

// Writes a deflate-compressed archive with `entries` in order to `path` (replaced when present).
// Like a Windows-made zip, no entry carries Unix permissions. Throws std::runtime_error on failure.
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

}  // namespace pxk::fakes
