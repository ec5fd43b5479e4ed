#pragma once
// Where the launcher finds and puts things: the data home it shares with the service, the files
// it uses there, and the pxk program beside its own. Each path is computed afresh where it is
// needed; nothing here creates anything.

#include <filesystem>
#include <optional>
#include <string>

#include "common/data_home.hpp"

namespace pxk::gui {

// The data home by the common rule (`located`, data_home::locate). A relative or empty PXK_HOME
// is made absolute against `base`, the launcher's own folder: the service runs there, so a home
// taken relative to the launcher's current folder would be another folder than the service's.
data_home::Location home_dir(data_home::Location located, const std::filesystem::path& base);

// <home>/logs, <home>/logs/serve.log (the service's output), <home>/webview (the browser's profile
// for the app window) and <home>/launch.html (the page that forwards the browser to the service).
std::filesystem::path logs_dir(const std::filesystem::path& home);
std::filesystem::path serve_log_path(const std::filesystem::path& home);
std::filesystem::path webview_dir(const std::filesystem::path& home);
std::filesystem::path launch_file_path(const std::filesystem::path& home);

// "pxk" and the platform's program suffix ("pxk.exe" on Windows).
std::string helper_exe_name();

// The pxk program in the folder of `own_program` (the launcher's own file); the bare
// helper_exe_name() when that is unknown or has no folder.
std::filesystem::path helper_exe_path(const std::optional<std::filesystem::path>& own_program);

}  // namespace pxk::gui
