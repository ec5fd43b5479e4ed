#pragma once
// The rules for the entry names of a zip, by Windows path rules on every platform so that an
// archive unpacks the same everywhere: '/' and '\' both separate components.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pxk::archive {

// The components of `name`: empty components are skipped; "." is skipped except at the very
// start; ".." is kept; a drive ("C:") or UNC prefix ("\\server\share") and a leading root
// separator are components of their own (see is_prefix_or_root).
std::vector<std::string> path_components(std::string_view name);
bool is_prefix_or_root(std::string_view component);

// The name itself when it stays inside the folder it is unpacked into: no NUL, no prefix or root,
// no ".." that climbs above the start. None otherwise. ("a/../b" is safe; "../b", "/b", "\b" and
// "C:b" are not.)
std::optional<std::string> enclosed_name(std::string_view name);

// True when a component cannot be created as an ordinary file on Windows: a reserved device name
// (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an extension, any case, ignoring trailing
// dots and spaces) or a name holding ':' (an alternate data stream).
bool is_windows_unsafe_component(std::string_view component);

// `components` with "." dropped and each ".." taking away the component before it. None when a
// ".." has nothing left to take away (the path would leave its folder).
std::optional<std::vector<std::string>> resolve_components(const std::vector<std::string>& components);

}  // namespace pxk::archive
