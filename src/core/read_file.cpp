/*
 * Reads whole files into memory, and turns open, read and encoding failures into errors that name
 * the path. The text reader builds on the byte reader and only adds the UTF-8 check.
 */
#include "core/read_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/error.hpp"
#include "common/path_text.hpp"
#include "common/text.hpp"
#include "core/platform/file_open.hpp"

namespace pxk {

std::string os_error_text(int error_number) {
  std::string message = std::strerror(error_number);
  return message + " (os error " + std::to_string(error_number) + ")";
}

std::string read_file_bytes(const std::string& path) {
  // Clears any stale value, so that a read error that sets no errno is reported as EIO below.
  errno = 0;
  // Opened by path, not by bytes: on Windows a name outside the ANSI code page still opens.
  std::unique_ptr<FILE, int (*)(FILE*)> f(platform::open_file(path_from_utf8(path), "rb"),
                                          &std::fclose);
  if (!f) throw Error("读取 " + path, os_error_text(errno));
  std::string data;
  char buf[65536];
  for (;;) {
    const size_t n = std::fread(buf, 1, sizeof buf, f.get());
    data.append(buf, n);
    // A short read means end or error. A file of exactly 65536 bytes takes a second read, which
    // adds 0 bytes.
    if (n < sizeof buf) {
      if (std::ferror(f.get())) throw Error("读取 " + path, os_error_text(errno ? errno : EIO));
      break;
    }
  }
  return data;
}

std::string read_text_file(const std::string& path) {
  std::string data = read_file_bytes(path);
  if (!text::is_valid_utf8(data))
    throw Error("读取 " + path, std::string("stream did not contain valid UTF-8"));
  return data;
}

}  // namespace pxk
