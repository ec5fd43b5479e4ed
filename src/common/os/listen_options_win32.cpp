/*
 * Claims the port exclusively; Winsock's setsockopt takes the value as a char pointer, hence the
 * cast.
 */
#include <winsock2.h>

#include "common/os/listen_options.hpp"

namespace pxk::os {

void set_listener_options(std::uintptr_t socket) {
  const BOOL yes = TRUE;
  ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&yes), sizeof yes);
}

}  // namespace pxk::os
