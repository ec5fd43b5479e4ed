#pragma once
// The one way tests run the built pxk program as a whole process: standard input from /dev/null,
// no proxy, the environment of the test with the given variables set (or removed) on top, and
// what the program wrote on each stream.

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/files.hpp"

namespace pxk::testing {

struct Outcome {
  int code = -1;
  std::string out, err;
};

// A variable for the run: a value sets it, none removes it.
using EnvVar = std::pair<std::string, std::optional<std::string>>;

inline std::string shell_quoted(const std::string& arg) {
  std::string q = "'";
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs pxk with `args` in the folder `cwd` (the test's own when empty); its two streams pass
// through files in `scratch`, which must exist.
inline Outcome run_pxk(const std::vector<std::string>& args, const std::vector<EnvVar>& env,
                       const std::filesystem::path& scratch,
                       const std::filesystem::path& cwd = {}) {
  std::string cmd;
  if (!cwd.empty()) cmd += "cd " + shell_quoted(cwd.string()) + " && ";
  cmd += "env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u all_proxy -u ALL_PROXY";
  for (const auto& [name, value] : env) {
    if (!value) cmd += " -u " + shell_quoted(name);
  }
  cmd += " no_proxy='*' NO_PROXY='*'";
  for (const auto& [name, value] : env) {
    if (value) cmd += " " + shell_quoted(name + "=" + *value);
  }
  cmd += " " + shell_quoted(PXK_PROGRAM);
  for (const auto& a : args) cmd += " " + shell_quoted(a);
  const std::filesystem::path out = scratch / "pxk.out", err = scratch / "pxk.err";
  cmd += " </dev/null >" + shell_quoted(out.string()) + " 2>" + shell_quoted(err.string());
  const int status = std::system(cmd.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

}  // namespace pxk::testing
