#include <windows.h>

#include <string>
#include <vector>

#include "common/env.hpp"
#include "common/wide_win32.hpp"

namespace pxk::env {

std::optional<std::string> get(const char* name) {
  const std::wstring wide_name = wide::from_utf8(name);
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();  // set, but empty
  }
  std::vector<wchar_t> buffer(size);
  SetLastError(ERROR_SUCCESS);
  DWORD got = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), size);
  if (got >= size) return std::nullopt;  // changed between the two calls
  // An empty value gives 0 with no error.
  if (got == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  // Unpaired surrogates are not Unicode: such a value counts as not set.
  return wide::to_utf8_strict(std::wstring_view(buffer.data(), got));
}

}  // namespace pxk::env
