#include <windows.h>

#include <random>
#include <stdexcept>
#include <vector>

#include "common/wide_win32.hpp"
#include "support/system.hpp"

namespace pxk::testing {

std::optional<std::wstring> raw_env_wide(const wchar_t* name) {
  SetLastError(ERROR_SUCCESS);
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::wstring();
  }
  std::vector<wchar_t> buffer(size);
  const DWORD got = GetEnvironmentVariableW(name, buffer.data(), size);
  return std::wstring(buffer.data(), got < size ? got : 0);
}

std::optional<std::string> raw_env(const char* name) {
  const auto value = raw_env_wide(wide::from_utf8(name).c_str());
  if (!value) return std::nullopt;
  return wide::to_utf8_lossy(*value);
}

void set_env(const char* name, const std::optional<std::string>& value) {
  const std::wstring wide_name = wide::from_utf8(name);
  const std::wstring wide_value = value ? wide::from_utf8(*value) : std::wstring();
  SetEnvironmentVariableW(wide_name.c_str(), value ? wide_value.c_str() : nullptr);
}

bool write_native(std::intptr_t handle, std::string_view bytes) {
  DWORD wrote = 0;
  return WriteFile(reinterpret_cast<HANDLE>(handle), bytes.data(), static_cast<DWORD>(bytes.size()),
                   &wrote, nullptr) &&
         wrote == bytes.size();
}

std::filesystem::path make_temp_dir() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("pxk-test-" + std::to_string(random()));
    if (CreateDirectoryW(dir.c_str(), nullptr)) return dir;
  }
  throw std::runtime_error("no temporary folder could be made");
}

bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace pxk::testing
