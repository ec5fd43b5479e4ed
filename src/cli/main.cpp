// The process entry of pxk.

#include "cli/cli.hpp"

int main(int argc, char** argv) {
  return pxk::cli::c_main(argc, argv);
}
