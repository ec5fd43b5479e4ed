#pragma once
// Where the browser for the app window is looked for. Portable functions, so that each search is
// tested wherever its inputs can be made (the Edge search on every platform); each platform's half
// uses its own.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pxk::gui {

// The Linux browsers that open app windows, in the order they are looked for.
inline constexpr const char* kLinuxBrowsers[] = {"microsoft-edge", "chromium", "chromium-browser",
                                                 "google-chrome"};

// The first of kLinuxBrowsers found on the ':'-separated `search_path` (os::find_on_search_path).
std::optional<std::filesystem::path> find_linux_browser(std::string_view search_path);

// A variable's value when it is set and valid text; none otherwise (env::get in the program).
using VariableLookup = std::function<std::optional<std::string>(const char* name)>;

// Edge on Windows: "<value>\Microsoft\Edge\Application\msedge.exe" for the variables
// ProgramFiles(x86), ProgramFiles and LOCALAPPDATA, in this order, the first at which anything
// exists (a file or not); an unset variable is passed over.
std::optional<std::filesystem::path> find_edge(const VariableLookup& variable);

}  // namespace pxk::gui
