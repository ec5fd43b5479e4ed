// A short-lived parent for detached-start tests: `process_short_parent <program> <log> <folder>`
// holds an inheritable listening socket on 127.0.0.1 and an inheritable handle of
// <folder>/parent-marker, starts <program> detached with PXK_PROBE_VALUE set, prints
// "<child pid> <listening port>" and exits while the child runs on.
#include <cstdio>

#include "common/error.hpp"
#include "common/path_text.hpp"
#include "common/process/process.hpp"
#include "fakes/child/child.hpp"

namespace child = pxk::fakes::child;

int main(int argc, char** argv) {
  const std::vector<std::string> args = child::arguments(argc, argv);
  if (args.size() != 3) return 2;
  try {
    const auto folder = pxk::path_from_utf8(args[2]);
    const uint16_t port = child::listen_loopback();
    child::plant_inheritable_file(folder / "parent-marker");
    const uint32_t pid = pxk::process::spawn_detached(
        pxk::path_from_utf8(args[0]), {"one arg"}, folder, {{"PXK_PROBE_VALUE", "from parent"}},
        pxk::path_from_utf8(args[1]));
    std::printf("%u %u\n", pid, static_cast<unsigned>(port));
  } catch (const pxk::Error& e) {
    std::fprintf(stderr, "%s\n", e.joined().c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 3;
  }
  return 0;
}
