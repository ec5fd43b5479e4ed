#include "core/archive/extract.hpp"

#include <zip.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/os/file_names.hpp"
#include "common/os/file_open.hpp"
#include "common/os/fsutil.hpp"
#include "common/os/system_error.hpp"
#include "common/path_text.hpp"
#include "common/text.hpp"
#include "core/archive/entry_names.hpp"
#include "core/archive/raw_names.hpp"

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

// The entry names of an archive: the zip reader's (CP437 names converted to UTF-8), except that a
// name whose stored bytes hold a NUL keeps them, so that it reads as unsafe.
class EntryNames {
 public:
  EntryNames(zip_t* za, std::vector<std::string> stored) : za_(za), stored_(std::move(stored)) {}

  std::string name(zip_uint64_t index) const {
    if (index < stored_.size() && stored_[index].find('\0') != std::string::npos) {
      return stored_[index];
    }
    const char* name = zip_get_name(za_, index, 0);
    return name ? text::lossy_utf8(name) : std::string();
  }
  // The name as an error shows it: control characters escaped (a NUL as "\x00").
  std::string shown(zip_uint64_t index) const { return text::escape_controls(name(index)); }

 private:
  zip_t* za_;
  std::vector<std::string> stored_;
};

// The stored names of the archive at `zip`, which the zip reader has opened: "不是有效的 zip" when
// its central directory cannot be read again or does not list the same number of entries.
std::vector<std::string> stored_names(const fs::path& zip, zip_int64_t count) {
  File file(os::open_file(zip, "rb"));
  if (!file) throw Error(os::system_message(errno ? errno : EIO));
  auto names = raw_entry_names(file.get());
  if (!names || names->size() != static_cast<size_t>(count)) {
    throw Error("不是有效的 zip", std::string("中央目录与条目数不符"));
  }
  return std::move(*names);
}

// The common top folder (see extract_zip), decided over the entries that can be opened and have a
// safe name.
std::optional<std::string> common_top_folder(zip_t* za, const EntryNames& names,
                                             zip_int64_t count) {
  std::optional<std::string> top;
  bool deeper = false;
  for (zip_int64_t i = 0; i < count; ++i) {
    Entry entry(zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0));
    if (!entry) continue;
    auto name = enclosed_name(names.name(static_cast<zip_uint64_t>(i)));
    if (!name) continue;
    auto components = path_components(*name);
    if (components.empty()) return std::nullopt;  // an empty name has no first component
    if (!top) top = components[0];
    else if (*top != components[0]) return std::nullopt;
    if (components.size() >= 2) deeper = true;
  }
  return deeper ? top : std::nullopt;
}

Error size_lie(const std::string& reading, std::uint64_t declared) {
  return Error(reading, "解压后的大小与声明的 " + std::to_string(declared) + " 字节不符");
}

Error write_error(const fs::path& destination) {
  return Error("写入 " + path_text(destination), os::system_message(errno ? errno : EIO));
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
  const EntryNames names(za.get(), stored_names(zip, count));
  const auto top = common_top_folder(za.get(), names, count);

  // Refuse an archive that announces more data than allowed before anything is written; the
  // bytes actually read are counted as well, since the announced sizes may lie.
  std::uint64_t announced = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(za.get(), static_cast<zip_uint64_t>(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
      announced += st.size;
  }
  if (announced > max_bytes) throw Error(too_big(max_bytes));

  os::create_dirs(target, /*user_only=*/true);

  const bool windows_names = os::windows_file_names();
  std::vector<char> buffer(kCopyBuffer);
  std::uint64_t written = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const std::string shown = names.shown(index);
    const std::string reading = "解压 " + shown;
    Entry entry(zip_fopen_index(za.get(), index, 0));
    if (!entry) throw archive_error(za.get()).context(reading);
    auto name = enclosed_name(names.name(index));
    if (!name) throw Error(kUnsafePath, shown);

    auto components = path_components(*name);
    if (top) components.erase(components.begin());
    // ".." is resolved here rather than by the file system, and must not climb out of the target
    // once the top folder is gone ("pkg/../x").
    auto relative = resolve_components(components);
    if (!relative) throw Error(kUnsafePath, shown);
    if (windows_names)
      for (const auto& c : *relative)
        if (is_windows_unsafe_component(c)) throw Error(kUnsafePath, shown);
    if (is_symlink(za.get(), index)) throw Error("压缩包含符号链接", shown);
    if (relative->empty()) continue;

    fs::path destination = target;
    for (const auto& c : *relative) destination /= utf8_path(c);

    if (is_folder_name(*name)) {
      os::create_dirs(destination, /*user_only=*/true);
      continue;
    }
    os::create_dirs(destination.parent_path(), /*user_only=*/true);
    // The size the archive declares for the entry: the data must come to exactly that.
    zip_stat_t declared;
    zip_stat_init(&declared);
    const bool sized =
        zip_stat_index(za.get(), index, 0, &declared) == 0 && (declared.valid & ZIP_STAT_SIZE);
    File out(os::open_for_writing(destination, os::WriteOpen::truncate));
    std::uint64_t entry_bytes = 0;
    for (;;) {
      const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
      if (n < 0) throw Error(reading, std::string(zip_file_strerror(entry.get())));
      if (n == 0) break;
      written += static_cast<std::uint64_t>(n);
      entry_bytes += static_cast<std::uint64_t>(n);
      if (written > max_bytes) throw Error(too_big(max_bytes));
      if (sized && entry_bytes > declared.size) throw size_lie(reading, declared.size);
      errno = 0;
      if (std::fwrite(buffer.data(), 1, static_cast<size_t>(n), out.get()) != static_cast<size_t>(n))
        throw write_error(destination);
    }
    if (sized && entry_bytes != declared.size) throw size_lie(reading, declared.size);
    errno = 0;
    if (std::fclose(out.release()) != 0) throw write_error(destination);
  }
}

}  // namespace pxk::archive
