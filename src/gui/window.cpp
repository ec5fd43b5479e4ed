/*
 * Works out the app window's rectangle and the browser's command line; browser_arguments takes the
 * rectangle and asks is_under_snap whether to name a profile folder.
 */
#include "gui/window.hpp"

#include <algorithm>

#include "common/path_text.hpp"

namespace pxk::gui {

WindowGeometry window_geometry(ScreenSize screen) {
  int32_t w = screen.width, h = screen.height;
  if (w <= 0 || h <= 0) {
    w = 1920;
    h = 1080;
  }
  WindowGeometry g;
  // For 1920 × 1080, 85 % of the width is 1632, capped to 1280; the height 800 is within 918, so
  // left is 320 and top 93.
  g.width = std::min<int32_t>(w * 85 / 100, 1280);
  g.height = g.width * 10 / 16;
  // For 1366 × 768, 1161 × 725 is too tall for the limit of 652, so the height becomes 652 and the
  // width is derived again as 1043.
  if (g.height > h * 85 / 100) {
    g.height = h * 85 / 100;
    g.width = g.height * 16 / 10;
  }
  g.left = (w - g.width) / 2;
  g.top = (h - g.height) / 3;
  return g;
}

bool is_under_snap(const std::filesystem::path& path) {
  if (path.has_root_name() || !path.has_root_directory()) return false;
  auto part = path.begin();
  // The first component of an absolute path is the root folder, so the increment lands on the
  // first named one: /snap/bin/x matches, /usr/snap does not.
  return part != path.end() && ++part != path.end() && *part == "snap";
}

std::vector<std::string> browser_arguments(const std::string& target,
                                           const std::filesystem::path& browser,
                                           const std::filesystem::path& profile,
                                           WindowGeometry geometry) {
  const auto option = [](const char* name, const std::string& value) {
    std::string text = name;
    text += value;
    return text;
  };
  const auto pair = [](int32_t a, int32_t b) {
    std::string text = std::to_string(a);
    text += ',';
    text += std::to_string(b);
    return text;
  };
  std::vector<std::string> args;
  args.push_back(option("--app=", target));
  if (!is_under_snap(browser)) args.push_back(option("--user-data-dir=", path_text(profile)));
  args.push_back(option("--window-size=", pair(geometry.width, geometry.height)));
  args.push_back(option("--window-position=", pair(geometry.left, geometry.top)));
  args.push_back("--no-first-run");
  args.push_back("--no-default-browser-check");
  return args;
}

}  // namespace pxk::gui
