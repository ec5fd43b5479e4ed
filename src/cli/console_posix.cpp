/*
 * Copies argv unchanged into strings and leaves the output streams alone.
 */
#include "cli/console.hpp"

namespace pxk::console {

std::vector<std::string> arguments(int argc, char** argv) {
  return {argv, argv + argc};
}

void use_utf8_output() {}

}  // namespace pxk::console
