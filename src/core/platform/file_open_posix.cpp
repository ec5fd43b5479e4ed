/*
 * Hands the path's native bytes straight to fopen; null means failure.
 */
#include "core/platform/file_open.hpp"

namespace pxk::platform {

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

}  // namespace pxk::platform
