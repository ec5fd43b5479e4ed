// windows.h must come before shellapi.h.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

#include "cli/console.hpp"
#include "common/wide_win32.hpp"

namespace pxk::console {

std::vector<std::string> arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!words) return {argv, argv + argc};
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) out.push_back(wide::to_utf8_lossy(words[i]));
  LocalFree(words);
  return out;
}

// The console's code page belongs to the whole console session: the one found is put back when the
// program exits, so the shell that started pxk is left as it was.
void use_utf8_output() {
  // The C runtime's text mode would turn every line feed into CR LF: the output (a --json document
  // read by a program) is the same bytes on every platform.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  static const UINT original = GetConsoleOutputCP();
  if (original == 0 || original == CP_UTF8) return;
  if (!SetConsoleOutputCP(CP_UTF8)) return;
  std::atexit([] { SetConsoleOutputCP(original); });
}

}  // namespace pxk::console
