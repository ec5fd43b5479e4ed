/*
 * Builds a zip with libzip from a list of folders, in-memory contents and files on disk. Each
 * failure goes through fail(), which throws and drops the unfinished archive.
 */
#include "fakes/zip_maker.hpp"

#include <zip.h>

#include <stdexcept>

#include "common/path_text.hpp"

namespace pxk::fakes {

namespace {

[[noreturn]] void fail(zip_t* za, const std::string& what) {
  std::string message = "write_zip: " + what;
  if (za) {
    message += ": ";
    // Read before zip_discard, which frees the archive that holds the error text.
    message += zip_strerror(za);
    zip_discard(za);
  }
  throw std::runtime_error(message);
}

}  // namespace

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  int err = 0;
  zip_t* za = zip_open(path_text(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za)
    fail(nullptr,
         "cannot create " + path_text(path) + " (libzip error " + std::to_string(err) + ")");
  for (const ZipEntry& e : entries) {
    zip_int64_t index = -1;
    if (e.kind == ZipEntry::Kind::folder) {
      index = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // libzip copies neither kind of source here; it reads them in zip_close, so `entries` and
      // the source files must last until then.
      zip_source_t* src = e.kind == ZipEntry::Kind::file
                              ? zip_source_buffer(za, e.content.data(), e.content.size(), 0)
                              : zip_source_file(za, path_text(e.source).c_str(), 0, -1);
      if (!src) fail(za, "source for " + e.name);
      index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      if (index < 0) {
        // The archive owns the source only after a successful add.
        zip_source_free(src);
        fail(za, "add " + e.name);
      }
      zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
    }
    if (index < 0) fail(za, "add " + e.name);
    // Attributes of MS-DOS origin: no Unix mode bits, as in the Windows release zips.
    zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_DOS, 0);
  }
  // A failed zip_close leaves the archive open, so fail() can still read its error and discard it.
  if (zip_close(za) != 0) fail(za, "close " + path.string());
}

}  // namespace pxk::fakes
