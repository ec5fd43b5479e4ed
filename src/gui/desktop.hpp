#pragma once
// What the launcher asks of the desktop, one half per platform (desktop_posix.cpp,
// desktop_win32.cpp): the process's own set-up, the screen, the browser, the default opener and
// the error box.

#include <filesystem>
#include <optional>
#include <string>

#include "gui/window.hpp"

namespace pxk::gui {

// Readies the process before the run. POSIX: a write to a socket that the peer has closed (a
// health request to a dying service) fails instead of ending the process by SIGPIPE.
void prepare_process();

// The screen's size. Windows: GetSystemMetrics, in the system's scaled pixels. Linux: when DISPLAY
// is set, xdpyinfo's, else xrandr's answer (screen.hpp); an unknown size otherwise.
ScreenSize screen_size();

// The browser for the app window. Windows: Edge (find_edge). Linux: the first of kLinuxBrowsers
// on PATH (find_linux_browser).
std::optional<std::filesystem::path> find_browser();

// What the browser or the default opener is started on for the page `address`. Windows: the
// address itself. Linux: the launch file, written anew in `home` (write_launch_file), so that the
// token never stands on a command line.
std::string page_target(const std::filesystem::path& home, const std::string& address);

// Opens `target` with the system's default handler and returns at once. Windows: ShellExecuteExW
// (no command interpreter). Linux: xdg-open with `target` as its one argument. Throws the system
// error of a failed start.
void open_with_default(const std::string& target);

// Shows `text` as an error and never fails. Windows: a message box, until the user closes it.
// Linux: with a display (DISPLAY or WAYLAND_DISPLAY), zenity, kdialog or xmessage, the first on
// PATH that starts, with the text as one argument, not waited for (xmessage reads it as UTF-8, in
// a font set of every script, broken into lines of 64 columns); else the text and a line feed on
// standard error.
void show_error_box(const std::string& text);

}  // namespace pxk::gui
