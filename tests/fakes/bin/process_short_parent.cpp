// A short-lived parent for detached-start tests: `process_short_parent <program> <log> <folder>`
// holds an inheritable listening socket on 127.0.0.1, starts <program> detached with PXK_PROBE_VALUE
// set, prints "<child pid> <listening port>" and exits while the child runs on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "common/error.hpp"
#include "common/process/process.hpp"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int listener = socket(AF_INET, SOCK_STREAM, 0);  // deliberately without SOCK_CLOEXEC
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len)) {
    return 3;
  }
  try {
    const uint32_t pid = pxk::process::spawn_detached(argv[1], {"one arg"}, argv[3],
                                                      {{"PXK_PROBE_VALUE", "from parent"}}, argv[2]);
    std::printf("%u %u\n", pid, static_cast<unsigned>(ntohs(addr.sin_port)));
  } catch (const pxk::Error& e) {
    std::fprintf(stderr, "%s\n", e.joined().c_str());
    return 1;
  }
  return 0;
}
