#pragma once
// What one run of the launcher works with, read once from the environment when it starts.

#include <filesystem>

#include "common/data_home.hpp"
#include "common/process/process.hpp"

namespace pxk::gui {

struct Launch {
  // The data home (paths.hpp: home_dir), absolute when PXK_HOME was relative or empty.
  data_home::Location home;
  // What the started service gets on top of the launcher's environment: PXK_HOME set to the
  // absolute home when the launcher made it absolute, so that both use one data home; otherwise
  // nothing, and the service finds the same home by the same rule.
  process::Environment service_env;
  // The pxk program that serves (paths.hpp: helper_exe_path).
  std::filesystem::path helper;
  // PXK_GUI_NO_WINDOW is set to any valid text, the empty one included: no window is opened.
  bool no_window = false;

  static Launch from_environment();
};

}  // namespace pxk::gui
