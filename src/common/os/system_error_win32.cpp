/*
 * Asks Windows for the text of a code, trims it, converts it to UTF-8 and appends the number; a
 * code without text still yields a usable message.
 */
#include <windows.h>

#include "common/os/system_error.hpp"
#include "common/wide_win32.hpp"

namespace pxk::os {

std::string system_message(int code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
  // The system allocated the buffer, so LocalFree releases it once the text is copied.
  if (buffer) LocalFree(buffer);
  // System texts usually end in a line break, which would split the message before the code.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  std::string out = text.empty() ? std::string("Windows error") : wide::to_utf8_lossy(text);
  out += " (os error ";
  // Printed unsigned: -2147024891 appears as 2147942405.
  out += std::to_string(static_cast<unsigned long>(static_cast<DWORD>(code)));
  out += ')';
  return out;
}

std::string last_system_message() {
  return system_message(static_cast<int>(GetLastError()));
}

}  // namespace pxk::os
