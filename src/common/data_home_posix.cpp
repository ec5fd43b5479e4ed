/*
 * Picks the data home on POSIX by trying the environment variables in order and returning at the
 * first usable one, tagged with its origin for ensure.
 */
#include <system_error>

#include "common/data_home.hpp"
#include "common/env.hpp"
#include "common/path_text.hpp"

namespace pxk::data_home {

Location locate() {
  namespace fs = std::filesystem;
  if (auto home = env::get("PXK_HOME")) return {path_from_utf8(*home), Origin::env};
  if (auto xdg = env::get_nonempty("XDG_DATA_HOME")) {
    fs::path base = path_from_utf8(*xdg);
    // Relative values are invalid by the XDG rules and are ignored.
    if (base.is_absolute()) return {base / kFolderName, Origin::app_data};
  }
  // Also reached when XDG_DATA_HOME is set but relative.
  if (auto user_home = env::get_nonempty("HOME")) {
    return {path_from_utf8(*user_home) / ".local" / "share" / kFolderName, Origin::app_data};
  }
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  // The error_code overload does not throw when the temporary folder is unusable, so /tmp steps in
  // and a location is still returned.
  if (ec || temp.empty()) temp = "/tmp";
  return {temp / kFolderName, Origin::temp};
}

}  // namespace pxk::data_home
