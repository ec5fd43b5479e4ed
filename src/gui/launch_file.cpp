/*
 * Writes a small HTML page into the data home that redirects to the given address, and returns the
 * page's file URL for a browser to open.
 */
#include "gui/launch_file.hpp"

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/json/record.hpp"
#include "common/os/file_open.hpp"
#include "common/os/private_dir.hpp"
#include "common/os/system_error.hpp"
#include "common/path_text.hpp"
#include "gui/paths.hpp"

namespace pxk::gui {

namespace fs = std::filesystem;

std::string launch_page(const std::string& address) {
  // Dumping the address as a JSON string adds the quotes and escapes needed for a script string
  // literal.
  const std::string literal = json::compact(nlohmann::json(address));
  std::string page =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
      "<meta name=\"referrer\" content=\"no-referrer\"><title>Pexara Deploy Helper</title>\n"
      "<script>location.replace(";
  page += literal;
  page += ");</script></head><body></body></html>\n";
  return page;
}

std::string file_url(const fs::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  // Works byte by byte on the absolute path; unsigned char keeps c >> 4 within 0 to 15. A space
  // (0x20) becomes %20.
  for (const unsigned char c : fs::absolute(path).string()) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0xF];
    }
  }
  return url;
}

std::string write_launch_file(const fs::path& home, const std::string& address) {
  os::ensure_private_dirs(home, home, /*create=*/false);
  const fs::path file = launch_file_path(home);
  const std::string page = launch_page(address);
  std::FILE* out = os::open_for_writing(file, os::WriteOpen::truncate);
  // Cleared so that a value left by an earlier call is not taken for the cause of a failure below.
  errno = 0;
  const bool written = std::fwrite(page.data(), 1, page.size(), out) == page.size();
  // Closing flushes buffered data, so a full disk may show up only here. It also runs after a
  // short write, so the stream is released either way.
  const bool closed = std::fclose(out) == 0;
  if (!written || !closed) throw Error("写入 " + path_text(file), os::last_system_message());
  return file_url(file);
}

}  // namespace pxk::gui
