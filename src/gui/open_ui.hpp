#pragma once
// Opening the service's page in an app window.

#include <filesystem>
#include <string>

namespace pxk::gui {

// Opens the page `address` of the service whose data home is `home`: in an app window of the
// browser (find_browser) sized by window_geometry(screen_size()), with its profile in
// <home>/webview, or, without a browser, with the system's default opener. The browser or opener
// is started on page_target(home, address) and never waited for. Throws what those steps throw:
// a failed start is the system error, without context.
void open_ui(const std::filesystem::path& home, const std::string& address);

}  // namespace pxk::gui
