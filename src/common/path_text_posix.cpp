/*
 * Passes path bytes through unchanged on the way in and repairs invalid UTF-8 only on the way out.
 */
#include "common/path_text.hpp"
#include "common/text.hpp"

namespace pxk {

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::string(text));
}

std::string path_text(const std::filesystem::path& path) {
  return text::lossy_utf8(path.native());
}

}  // namespace pxk
