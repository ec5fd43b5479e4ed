#pragma once
// The app-session marker: the file "app-session" in the data home, which says that the user has
// confirmed the Pexara Arena login inside the app. Only its existence means anything. A finished
// device login of the local service turns it on; the service's login routes read and clear it.
// It lives with the client, beside the device login whose poll turns it on as well.

#include <filesystem>

#include "core/context.hpp"

namespace pxk::arena {

// <home>/app-session
std::filesystem::path app_session_path(const Config& config);

// On: creates the data home when missing and replaces the marker with the one byte "1". Off:
// deletes the marker when it is a file (a folder of that name stays). Every file-system error is
// ignored; nothing is returned.
void set_app_session(const Config& config, bool on);

}  // namespace pxk::arena
