#pragma once
// The app window of the page: its size and place on the screen, and the browser's arguments.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pxk::gui {

// The screen in the pixels the system reports; a side of 0 or less means the size is unknown.
struct ScreenSize {
  int32_t width = 0;
  int32_t height = 0;
};

struct WindowGeometry {
  int32_t width = 0, height = 0, left = 0, top = 0;
  bool operator==(const WindowGeometry&) const = default;
};

// A 16:10 window of 85 % of the screen's width, at most 1280 wide, lowered to 85 % of its height
// where that is less; centred across, with a third of the free height above it. An unknown screen
// counts as 1920 × 1080. 32-bit arithmetic, each division cut toward zero.
WindowGeometry window_geometry(ScreenSize screen);

// The browser's arguments for an app window on `target`, in order: "--app={target}",
// "--user-data-dir={profile}" (left out for a browser under /snap/, whose confinement cannot use
// that folder), "--window-size={w},{h}", "--window-position={left},{top}", "--no-first-run",
// "--no-default-browser-check".
std::vector<std::string> browser_arguments(const std::string& target,
                                           const std::filesystem::path& browser,
                                           const std::filesystem::path& profile,
                                           WindowGeometry geometry);

// Whether `path` begins, component by component, with "/snap": no drive or other root name, the
// root folder, then a folder named snap.
bool is_under_snap(const std::filesystem::path& path);

}  // namespace pxk::gui
