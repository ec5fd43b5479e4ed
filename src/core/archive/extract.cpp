#include "core/archive/extract.hpp"

#include <zip.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/error.hpp"
#include "common/os/file_names.hpp"
#include "common/os/file_open.hpp"
#include "common/os/system_error.hpp"
#include "common/text.hpp"
#include "core/archive/entry_names.hpp"

namespace pxk::archive {
namespace fs = std::filesystem;
namespace {

constexpr size_t kCopyBuffer = 1024 * 1024;
constexpr const char* kUnsafePath = "压缩包含非法路径";

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;
using File = std::unique_ptr<std::FILE, FileCloser>;

Error fs_error(const std::error_code& ec) {
  return Error(os::system_message(ec));
}

Error archive_error(zip_t* za) { return Error(zip_error_strerror(zip_get_error(za))); }

fs::path utf8_path(std::string_view s) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

bool is_folder_name(std::string_view name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

bool is_symlink(zip_t* za, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return false;
  constexpr zip_uint32_t kTypeMask = 0170000, kLink = 0120000;
  return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & kTypeMask) == kLink;
}

std::string entry_name(zip_t* za, zip_uint64_t index) {
  const char* name = zip_get_name(za, index, 0);
  return name ? text::lossy_utf8(name) : std::string();
}

// The common top folder (see extract_zip), decided over the entries that can be opened and have a
// safe name.
std::optional<std::string> common_top_folder(zip_t* za, zip_int64_t count) {
  std::optional<std::string> top;
  bool deeper = false;
  for (zip_int64_t i = 0; i < count; ++i) {
    Entry entry(zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0));
    if (!entry) continue;
    auto name = enclosed_name(entry_name(za, static_cast<zip_uint64_t>(i)));
    if (!name) continue;
    auto components = path_components(*name);
    if (components.empty()) return std::nullopt;  // an empty name has no first component
    if (!top) top = components[0];
    else if (*top != components[0]) return std::nullopt;
    if (components.size() >= 2) deeper = true;
  }
  return deeper ? top : std::nullopt;
}

std::string too_big(std::uint64_t max_bytes) {
  return "压缩包解压后超过 " + std::to_string(max_bytes) + " 字节";
}

}  // namespace

void extract_zip(const fs::path& zip, const fs::path& target, std::uint64_t max_bytes) {
  errno = 0;
  std::FILE* file = os::open_file(zip, "rb");
  if (!file) throw Error(os::system_message(errno ? errno : EIO));

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_filep_create(file, 0, -1, &error);
  if (!source) {
    std::fclose(file);
    Error e("不是有效的 zip", std::string(zip_error_strerror(&error)));
    zip_error_fini(&error);
    throw e;
  }
  Archive za(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!za) {
    zip_source_free(source);  // also closes the file
    Error e("不是有效的 zip", std::string(zip_error_strerror(&error)));
    zip_error_fini(&error);
    throw e;
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  const auto top = common_top_folder(za.get(), count);

  // Refuse an archive that announces more data than allowed before anything is written; the
  // bytes actually read are counted as well, since the announced sizes may lie.
  std::uint64_t announced = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(za.get(), static_cast<zip_uint64_t>(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
      announced += st.size;
  }
  if (announced > max_bytes) throw Error(too_big(max_bytes));

  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) throw fs_error(ec);

  const bool windows_names = os::windows_file_names();
  std::vector<char> buffer(kCopyBuffer);
  std::uint64_t written = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    Entry entry(zip_fopen_index(za.get(), index, 0));
    if (!entry) throw archive_error(za.get());
    const std::string raw_name = entry_name(za.get(), index);
    auto name = enclosed_name(raw_name);
    if (!name) throw Error(kUnsafePath);

    auto components = path_components(*name);
    if (top) components.erase(components.begin());
    // ".." is resolved here rather than by the file system, and must not climb out of the target
    // once the top folder is gone ("pkg/../x").
    auto relative = resolve_components(components);
    if (!relative) throw Error(kUnsafePath);
    if (windows_names)
      for (const auto& c : *relative)
        if (is_windows_unsafe_component(c)) throw Error(kUnsafePath);
    if (is_symlink(za.get(), index)) throw Error("压缩包含符号链接");
    if (relative->empty()) continue;

    fs::path destination = target;
    for (const auto& c : *relative) destination /= utf8_path(c);

    if (is_folder_name(*name)) {
      fs::create_directories(destination, ec);
      if (ec) throw fs_error(ec);
      continue;
    }
    fs::create_directories(destination.parent_path(), ec);
    if (ec) throw fs_error(ec);
    errno = 0;
    File out(os::open_file(destination, "wb"));
    if (!out) throw Error(os::system_message(errno ? errno : EIO));
    for (;;) {
      const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
      if (n < 0) throw Error(zip_file_strerror(entry.get()));
      if (n == 0) break;
      written += static_cast<std::uint64_t>(n);
      if (written > max_bytes) throw Error(too_big(max_bytes));
      if (std::fwrite(buffer.data(), 1, static_cast<size_t>(n), out.get()) != static_cast<size_t>(n))
        throw Error(os::system_message(errno ? errno : EIO));
    }
    if (std::fclose(out.release()) != 0) throw Error(os::system_message(errno ? errno : EIO));
  }
}

}  // namespace pxk::archive
