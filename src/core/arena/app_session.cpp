#include "core/arena/app_session.hpp"

#include <system_error>

#include "common/os/fsutil.hpp"
#include "core/paths.hpp"

namespace pxk::arena {

namespace fs = std::filesystem;

fs::path app_session_path(const Config& config) {
  return paths::home_dir(config) / "app-session";
}

void set_app_session(const Config& config, bool on) {
  const fs::path marker = app_session_path(config);
  if (on) {
    try {
      paths::ensure_home(config);
      os::write_atomic(marker, "1", {.user_only = true});
    } catch (const std::exception&) {
      // The marker is a convenience of the web page; a failure to write it is not reported.
    }
    return;
  }
  std::error_code ec;
  if (fs::symlink_status(marker, ec).type() == fs::file_type::directory) return;
  fs::remove(marker, ec);
}

}  // namespace pxk::arena
