#pragma once
// Whether this process runs with the rights a step marked `needs_admin` asks for.

#include <functional>

namespace pxk::agent {

// True when this process runs elevated: on Windows when "net.exe session" (from the system
// folder) succeeds, on Linux when the effective user is root. Any failure gives false. Asked
// afresh on every call.
bool is_admin();

// The seam the step runner asks through (tests give their own answer).
using AdminCheck = std::function<bool()>;

}  // namespace pxk::agent
