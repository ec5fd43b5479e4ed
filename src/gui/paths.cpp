/*
 * Composes the launcher's paths by joining names: the data home's entries hang off `home`, the
 * helper off the folder of the launcher's own file.
 */
#include "gui/paths.hpp"

#include "common/os/executable.hpp"

namespace pxk::gui {

namespace fs = std::filesystem;

data_home::Location home_dir(data_home::Location located, const fs::path& base) {
  // Only a home that came from the environment is rebased: with base /opt/app, "data" becomes
  // /opt/app/data.
  if (located.origin == data_home::Origin::env && located.path.is_relative()) {
    // Joining an empty path would leave a trailing separator, so empty gives `base` itself.
    located.path = located.path.empty() ? base : base / located.path;
  }
  return located;
}

fs::path logs_dir(const fs::path& home) {
  return home / "logs";
}

fs::path serve_log_path(const fs::path& home) {
  return logs_dir(home) / "serve.log";
}

fs::path webview_dir(const fs::path& home) {
  return home / "webview";
}

fs::path launch_file_path(const fs::path& home) {
  return home / "launch.html";
}

std::string helper_exe_name() {
  std::string name = "pxk";
  name += os::executable_suffix();
  return name;
}

fs::path helper_exe_path(const std::optional<fs::path>& own_program) {
  if (!own_program || !own_program->has_parent_path()) return helper_exe_name();
  return own_program->parent_path() / helper_exe_name();
}

}  // namespace pxk::gui
