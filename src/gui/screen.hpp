#pragma once
// The screen size as the X11 tools print it, read by portable functions so that they are tested
// with canned output on every platform. The Linux half asks `xdpyinfo`, then `xrandr`, when a
// display is set; the launcher needs no X11 library to build.

#include <optional>
#include <string_view>

#include "gui/window.hpp"

namespace pxk::gui {

// The first screen's size from `xdpyinfo` output: the line "  dimensions:    1920x1080 pixels …".
std::optional<ScreenSize> parse_xdpyinfo(std::string_view output);

// The first screen's size from `xrandr` output: "Screen 0: minimum …, current 1920 x 1080, …".
std::optional<ScreenSize> parse_xrandr(std::string_view output);

}  // namespace pxk::gui
