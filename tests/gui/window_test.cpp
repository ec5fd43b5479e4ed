/*
 * Tables of inputs and exact results pin down how the browser window is opened: its size and place
 * worked out from the screen's, the command line built from them, and the text and folders that
 * the screen size and the Edge path are read from. The functions take their input as arguments, so
 * no display, browser or changed environment is needed. The Edge search alone touches the disk,
 * inside a temporary folder.
 */
#include "gui/window.hpp"

#include <gtest/gtest.h>

#include "gui/browsers.hpp"
#include "gui/screen.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"

namespace pxk::gui {
namespace {

namespace fs = std::filesystem;

// The window is 1280x800 at most, otherwise the largest 16:10 shape within 85% of the screen,
// rounded down; half the spare width goes to the left and a third of the spare height above. For
// 1366x768 the height limits: 652 high, 1043 wide, x = 323/2 = 161, y = 116/3 = 38. For 1280x1024
// the width limits: 1088x680. A side of zero or less gives the result for 1920x1080, even when the
// other side is usable.
TEST(WindowGeometry, TheTableOfScreens) {
  struct Case {
    ScreenSize screen;
    WindowGeometry window;
  } cases[] = {
      {{1920, 1080}, {1280, 800, 320, 93}},   {{2560, 1440}, {1280, 800, 640, 213}},
      {{3840, 2160}, {1280, 800, 1280, 453}}, {{1366, 768}, {1043, 652, 161, 38}},
      {{1280, 720}, {979, 612, 150, 36}},     {{1280, 1024}, {1088, 680, 96, 114}},
      {{1024, 768}, {870, 543, 77, 75}},      {{0, 0}, {1280, 800, 320, 93}},
      {{1920, 0}, {1280, 800, 320, 93}},      {{-5, 1080}, {1280, 800, 320, 93}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(window_geometry(c.screen), c.window) << c.screen.width << "x" << c.screen.height;
  }
}

// Whole vectors are compared, so order counts as well as content. For a browser under /snap the
// --user-data-dir argument is left out and the rest keeps its order.
TEST(BrowserArguments, AllInOrderAndNoProfileForASnap) {
  const WindowGeometry g{1043, 652, 161, 38};
  EXPECT_EQ(browser_arguments("file:///h/launch.html", "/usr/bin/chromium", "/h/webview", g),
            (std::vector<std::string>{"--app=file:///h/launch.html", "--user-data-dir=/h/webview",
                                      "--window-size=1043,652", "--window-position=161,38",
                                      "--no-first-run", "--no-default-browser-check"}));
  EXPECT_EQ(
      browser_arguments("a", "/snap/bin/chromium", "/h/webview", g),
      (std::vector<std::string>{"--app=a", "--window-size=1043,652", "--window-position=161,38",
                                "--no-first-run", "--no-default-browser-check"}));
}

// The path has to be absolute and its first component exactly "snap": a plain prefix test would
// wrongly take /snapshots, and a search for the component anywhere would take /usr/snap/x.
TEST(IsUnderSnap, ComponentByComponent) {
  struct Case {
    const char* path;
    bool under;
  } cases[] = {
      {"/snap/bin/chromium", true},
      {"/snap", true},
      {"/snapshots/chromium", false},
      {"snap/bin/chromium", false},
      {"/usr/snap/x", false},
      {"/", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_under_snap(c.path), c.under) << c.path;
}

// With several screens the first one's dimensions win. The xrandr size is taken from the "Screen"
// line, so "current 1920 x 1080" after an output's name yields nothing.
TEST(ScreenSize, FromTheX11ToolsOutput) {
  using Parser = std::optional<ScreenSize> (*)(std::string_view);
  struct Case {
    Parser parse;
    const char* output;
    int32_t width, height;  // 0 when none is read
  } cases[] = {
      {parse_xdpyinfo,
       "name of display:    :0\nscreen #0:\n  dimensions:    2560x1440 pixels (677x381 "
       "millimeters)\n  resolution:    96x96 dots per inch\n",
       2560, 1440},
      {parse_xdpyinfo,
       "screen #0:\n  dimensions:    1366x768 pixels\nscreen #1:\n  dimensions:    1920x1080 "
       "pixels\n",
       1366, 768},
      {parse_xrandr,
       "Screen 0: minimum 320 x 200, current 1920 x 1080, maximum 16384 x 16384\n"
       "HDMI-1 connected primary 1920x1080+0+0\n",
       1920, 1080},
      {parse_xrandr, "HDMI-1 connected, current 1920 x 1080", 0, 0},
  };
  for (const Case& c : cases) {
    const std::optional<ScreenSize> size = c.parse(c.output);
    EXPECT_EQ(size ? size->width : 0, c.width) << c.output;
    EXPECT_EQ(size ? size->height : 0, c.height) << c.output;
  }
  // Both parsers refuse the same texts: empty output, missing numbers, a zero side, a number too
  // large for int32_t, and an error message in place of a size.
  for (const char* bad :
       {"", "dimensions: x pixels", "  dimensions:    0x768 pixels", "  dimensions:    1366 pixels",
        "  dimensions:    99999999999x1 pixels", "Can't open display"}) {
    EXPECT_FALSE(parse_xdpyinfo(bad)) << bad;
    EXPECT_FALSE(parse_xrandr(bad)) << bad;
  }
}

// The programs are created from the least preferred place to the most preferred, so each new one
// must win over those already there.
TEST(FindEdge, TheThreeVariablesInOrderAnythingAtThePathCounts) {
  testing::TempDir tmp;
  const auto root = [&](const char* name) { return (tmp.path() / name).string(); };
  const auto edge = [&](const char* name) {
    return tmp.path() / name / "Microsoft" / "Edge" / "Application" / "msedge.exe";
  };
  std::map<std::string, std::string> vars = {{"ProgramFiles(x86)", root("x86")},
                                             {"ProgramFiles", root("pf")},
                                             {"LOCALAPPDATA", root("user")}};
  // The lookup reads vars by reference, so the erase further down takes effect without building it
  // again.
  const VariableLookup lookup = [&](const char* name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  // All three variables are set here, but nothing exists below their folders yet: a variable alone
  // is not enough.
  EXPECT_FALSE(find_edge(lookup));
  fs::create_directories(edge("user"));  // a folder counts: existence alone
  EXPECT_EQ(find_edge(lookup), edge("user"));
  testing::make_program(edge("pf"));
  EXPECT_EQ(find_edge(lookup), edge("pf"));
  testing::make_program(edge("x86"));
  EXPECT_EQ(find_edge(lookup), edge("x86"));
  // Its msedge.exe is still on disk; with the variable unset the search moves on to ProgramFiles.
  vars.erase("ProgramFiles(x86)");
  EXPECT_EQ(find_edge(lookup), edge("pf"));
}

}  // namespace
}  // namespace pxk::gui
