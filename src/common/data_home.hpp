#pragma once
// The rule that locates the data home: the one folder under which pxk keeps everything it writes
// for the user. Both programs (pxk and its launcher) apply this same rule, so it lives here.
//
//   1. PXK_HOME when it is set and valid Unicode, unchanged (even when empty: every path then
//      becomes relative to the current folder).
//   2. Otherwise the platform's folder for local application data joined with "PexaraLocalHelper":
//      on Windows %LOCALAPPDATA% (when set and valid, not tested for emptiness); on POSIX
//      $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share.
//   3. Otherwise the user's temporary folder joined with "PexaraLocalHelper". On POSIX that folder
//      may be shared with other users, so whoever creates the home checks that it is user-only
//      and owned by the user (see `Origin::temp`).

#include <filesystem>

namespace pxk::data_home {

inline constexpr const char* kFolderName = "PexaraLocalHelper";

enum class Origin {
  env,       // PXK_HOME
  app_data,  // the platform's local application data folder
  temp,      // the temporary folder (last fallback)
};

struct Location {
  std::filesystem::path path;
  Origin origin;
};

// Applies the rule with the environment of this moment. Never fails; creates nothing.
Location locate();

// Creates the data home when it is missing and requires it to be a private folder
// (os/private_dir.hpp). Missing folders above it are made too: user-only, except under the
// temporary folder (Origin::temp), a shared place that pxk does not own. Throws the errors of
// os::create_dirs and os::make_private_dir.
void ensure(const Location& home);

}  // namespace pxk::data_home
