#include "common/os/file_open.hpp"

namespace pxk::os {

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

}  // namespace pxk::os
