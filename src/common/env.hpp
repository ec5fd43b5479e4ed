#pragma once
// Environment variables as UTF-8 text. A variable whose value is not valid Unicode counts as not
// set, everywhere in the program, so that no half-decoded value ever reaches a path or a request.

#include <optional>
#include <string>

namespace pxk::env {

// The value of `name` when it is set and valid Unicode (an empty value is returned as such);
// none when it is unset or not valid Unicode. Read afresh on every call.
std::optional<std::string> get(const char* name);

// As get(), but an empty value also counts as not set.
std::optional<std::string> get_nonempty(const char* name);

}  // namespace pxk::env
