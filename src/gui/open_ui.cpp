/*
 * Starts the page in an installed browser as an app window, or hands it to the system's default
 * opener when find_browser finds none.
 */
#include "gui/open_ui.hpp"

#include "common/process/process.hpp"
#include "gui/desktop.hpp"
#include "gui/paths.hpp"
#include "gui/window.hpp"

namespace pxk::gui {

void open_ui(const std::filesystem::path& home, const std::string& address) {
  const std::string target = page_target(home, address);
  const auto browser = find_browser();
  // Both branches open the same target, built above.
  if (!browser) {
    open_with_default(target);
    return;
  }
  process::start_program(*browser, browser_arguments(target, *browser, webview_dir(home),
                                                     window_geometry(screen_size())));
}

}  // namespace pxk::gui
