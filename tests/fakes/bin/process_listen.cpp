// A listener for port-owner tests: `process_listen <port file> [more arguments…]` listens on
// 127.0.0.1 on a port of the system's choice, writes the port to <port file>, then waits up to 60 s.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len)) {
    return 3;
  }
  const std::string file = argv[1];
  {
    std::ofstream out(file + ".tmp");
    out << ntohs(addr.sin_port) << '\n';
  }
  std::rename((file + ".tmp").c_str(), file.c_str());
  for (int i = 0; i < 60; ++i) sleep(1);
  return 0;
}
