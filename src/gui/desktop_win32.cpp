/*
 * Serves the launcher's desktop requests through direct Win32 calls, converting UTF-8 text to wide
 * strings for those that take text.
 */
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include "common/env.hpp"
#include "common/error.hpp"
#include "common/os/system_error.hpp"
#include "common/wide_win32.hpp"
#include "gui/browsers.hpp"
#include "gui/desktop.hpp"

namespace pxk::gui {

namespace fs = std::filesystem;

// Windows has no SIGPIPE: a send to a closed socket just returns an error.
void prepare_process() {}

ScreenSize screen_size() {
  return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

std::optional<fs::path> find_browser() {
  return find_edge([](const char* name) { return env::get(name); });
}

std::string page_target(const fs::path&, const std::string& address) {
  return address;
}

void open_with_default(const std::string& target) {
  // The shell's own opener for the address, in place of a command interpreter's `start`.
  const std::wstring file = wide::from_utf8(target);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // NOASYNC completes the launch before the call returns, so the calling thread may end right
  // after; NO_UI suppresses the shell's own error box, leaving the report to the Error thrown
  // below.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) throw Error(os::last_system_message());
}

void show_error_box(const std::string& text) {
  MessageBoxW(nullptr, wide::from_utf8(text).c_str(), L"Pexara Deploy Helper",
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace pxk::gui
