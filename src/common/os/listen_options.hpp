#pragma once
// The socket options every listener of ours binds with, so that a port another program listens on
// stays refused however that program bound it.

#include <cstdint>

namespace pxk::os {

// Sets the options on `socket` (a descriptor on POSIX, a SOCKET on Windows) before its bind: on
// POSIX SO_REUSEADDR, which only lets the bind pass connections of an earlier listener still in
// TIME_WAIT; on Windows SO_EXCLUSIVEADDRUSE and never SO_REUSEADDR, which there would let the
// bind share a port that another socket already listens on. Failures are ignored: the bind then
// behaves as the system's default.
void set_listener_options(std::uintptr_t socket);

}  // namespace pxk::os
