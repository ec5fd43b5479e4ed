/*
 * Clears the old discovery record, prepares the private folders and launches the helper, in that
 * order.
 */
#include "gui/service.hpp"

#include <system_error>

#include "common/discovery.hpp"
#include "common/os/private_dir.hpp"
#include "gui/paths.hpp"

namespace pxk::gui {

namespace fs = std::filesystem;

void start_service(const Launch& launch) {
  const fs::path& home = launch.home.path;
  std::error_code ignored;
  // Done before the spawn, so that the polling afterwards does not meet a leftover record.
  fs::remove(discovery::daemon_json_path(home), ignored);

  data_home::ensure(launch.home);
  // The log folder must exist before the spawn opens serve.log in it.
  os::ensure_private_dirs(home, logs_dir(home), /*create=*/true);
  const fs::path working_dir =
      launch.helper.has_parent_path() ? launch.helper.parent_path() : fs::path();
  process::spawn_detached(launch.helper, {"serve"}, working_dir, launch.service_env,
                          serve_log_path(home));
}

}  // namespace pxk::gui
