// The frame around every run: the outcome of cli::run becomes the exit code, and a failed run is
// reported on standard error in one piece.

#include <cstdio>
#include <exception>
#include <string>

#include "cli/cli.hpp"
#include "cli/console.hpp"
#include "common/error.hpp"

namespace pxk::cli {

namespace {

void write_err(const std::string& text) {
  // A failure to write the report is ignored: there is nowhere left to tell.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

int c_main(int argc, char** argv) {
  console::use_utf8_output();
  int code = 0;
  try {
    run(console::arguments(argc, argv));
  } catch (const Error& e) {
    std::fflush(stdout);
    write_err(e.report());
    code = 1;
  } catch (const std::exception& e) {
    // Anything but our error type is a defect, not a failed command: it ends like a panic.
    std::fflush(stdout);
    write_err(std::string("pxk panicked: ") + e.what() + "\n");
    code = 101;
  }
  std::fflush(stdout);
  return code;
}

}  // namespace pxk::cli
