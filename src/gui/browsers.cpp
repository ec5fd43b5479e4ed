/*
 * Looks for a browser by trying fixed candidates in order and returning the first hit, or none
 * when every candidate fails.
 */
#include "gui/browsers.hpp"

#include <system_error>

#include "common/os/search_path.hpp"
#include "common/path_text.hpp"

namespace pxk::gui {

namespace fs = std::filesystem;

std::optional<fs::path> find_linux_browser(std::string_view search_path) {
  for (const char* name : kLinuxBrowsers) {
    if (auto found = os::find_on_search_path(search_path, name)) return found;
  }
  return std::nullopt;
}

std::optional<fs::path> find_edge(const VariableLookup& variable) {
  for (const char* name : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
    const std::optional<std::string> value = variable(name);
    if (!value) continue;
    const fs::path edge =
        path_from_utf8(*value) / "Microsoft" / "Edge" / "Application" / "msedge.exe";
    // The error code overload reports a failed lookup as false instead of throwing, so the loop
    // goes on to the next variable.
    std::error_code ec;
    if (fs::exists(edge, ec)) return edge;
  }
  return std::nullopt;
}

}  // namespace pxk::gui
