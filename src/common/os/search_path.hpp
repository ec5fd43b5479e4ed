#pragma once
// Finding a program by its bare name in a PATH-style list, as a POSIX shell would, for the tools
// pxk starts itself (xdg-open, the browser, docker …): the caller then starts it by its absolute
// path, so no relative folder of the list ever decides what runs.

#include <filesystem>
#include <optional>
#include <string_view>

namespace pxk::os {

// The first `<dir>/<name>` of the ':'-separated `search_path` that is a regular file (a link to
// one counts) with an execute bit set. Empty and relative entries are passed over: they name
// places under the working folder. None when no entry holds one.
std::optional<std::filesystem::path> find_on_search_path(std::string_view search_path,
                                                         std::string_view name);

}  // namespace pxk::os
