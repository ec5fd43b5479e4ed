// Started by tests: prints what it was given (what it inherited, how it stands apart from its
// starter, its working folder, the PXK_PROBE_VALUE variable and its arguments) to standard output and error, reads standard input,
// then waits up to 60 s, or with PXK_PROBE_EXIT set exits at once with that code.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/env.hpp"
#include "common/path_text.hpp"
#include "fakes/child/child.hpp"

namespace child = pxk::fakes::child;

int main(int argc, char** argv) {
  child::binary_output();
  const auto value = pxk::env::get("PXK_PROBE_VALUE");
  std::string out = "started\n" + child::inherited() + "\n" + child::standing() + "\ncwd: " +
                    pxk::path_text(std::filesystem::current_path()) + "\nvalue: " +
                    value.value_or("(unset)") + "\n";
  for (const std::string& arg : child::arguments(argc, argv)) out += "arg: " + arg + "\n";
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
  std::fputs("stderr line\n", stderr);
  std::fflush(stderr);
  const bool stdin_empty = std::getchar() == EOF;
  std::printf("stdin: %s\n", stdin_empty ? "empty" : "data");
  std::fflush(stdout);
  if (const auto code = pxk::env::get("PXK_PROBE_EXIT")) return std::atoi(code->c_str());
  for (int i = 0; i < 60; ++i) child::sleep_seconds(1);
  return 0;
}
