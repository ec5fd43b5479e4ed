/*
 * Applies SO_REUSEADDR to the descriptor and discards the result of setsockopt.
 */
#include <sys/socket.h>

#include "common/os/listen_options.hpp"

namespace pxk::os {

void set_listener_options(std::uintptr_t socket) {
  const int yes = 1;
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace pxk::os
