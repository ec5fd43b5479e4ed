#include "gui/launch.hpp"

#include <system_error>

#include "common/env.hpp"
#include "common/os/executable.hpp"
#include "common/path_text.hpp"
#include "gui/paths.hpp"

namespace pxk::gui {

namespace fs = std::filesystem;

Launch Launch::from_environment() {
  Launch launch;
  const std::optional<fs::path> own = os::own_executable();
  launch.helper = helper_exe_path(own);

  // The service's working folder is the helper's folder; without one it is the current folder.
  std::error_code ec;
  const fs::path base =
      launch.helper.has_parent_path() ? launch.helper.parent_path() : fs::current_path(ec);
  const data_home::Location located = data_home::locate();
  launch.home = home_dir(located, base);
  if (launch.home.path != located.path) {
    launch.service_env = {{"PXK_HOME", path_text(launch.home.path)}};
  }
  launch.no_window = env::get("PXK_GUI_NO_WINDOW").has_value();
  return launch;
}

}  // namespace pxk::gui
