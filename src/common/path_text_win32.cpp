/*
 * Converts between UTF-8 text and the UTF-16 form of Windows paths, lossy only in the direction of
 * text.
 */
#include <windows.h>

#include "common/path_text.hpp"
#include "common/wide_win32.hpp"

namespace pxk {

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(wide::from_utf8(text));
}

std::string path_text(const std::filesystem::path& path) {
  return wide::to_utf8_lossy(path.native());
}

}  // namespace pxk
