// A listener for port-owner tests: `process_listen <port file> [more arguments…]` listens on
// 127.0.0.1 on a port of the system's choice, writes the port to <port file>, then waits up to 60 s.
#include <filesystem>
#include <fstream>
#include <string>

#include "common/path_text.hpp"
#include "fakes/child/child.hpp"

namespace child = pxk::fakes::child;

int main(int argc, char** argv) {
  const std::vector<std::string> args = child::arguments(argc, argv);
  if (args.empty()) return 2;
  const uint16_t port = child::listen_loopback();
  const auto file = pxk::path_from_utf8(args[0]);
  auto temp = file;
  temp += ".tmp";
  std::ofstream(temp) << port << '\n';
  std::filesystem::rename(temp, file);
  for (int i = 0; i < 60; ++i) child::sleep_seconds(1);
  return 0;
}
