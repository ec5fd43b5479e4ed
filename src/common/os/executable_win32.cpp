#include <windows.h>

#include <vector>

#include "common/os/executable.hpp"

namespace pxk::os {

std::string_view executable_suffix() {
  return ".exe";
}

std::optional<std::filesystem::path> own_executable() {
  // The path may exceed MAX_PATH: grow the buffer until the name fits.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace pxk::os
