#pragma once
// The address 127.0.0.1:<port> as the socket calls take it.

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>

namespace pxk::testing {

inline sockaddr_in loopback_address(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

}  // namespace pxk::testing
