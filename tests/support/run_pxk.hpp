#pragma once
// The one way tests run the built pxk program as a whole process: standard input from the null
// device (or a file the test names), no proxy, the environment of the test with the given
// variables set (or removed) on top, and what the program wrote on each stream. run_pxk runs it to
// its end; RunningPxk starts it in the background (a service) and waits for its exit when asked,
// killing it at the end of the scope. (terminal_pxk_posix.hpp runs it on a pseudo-terminal.)

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/files.hpp"
#include "support/scoped_env.hpp"

namespace pxk::testing {

struct Outcome {
  int code = -1;
  std::string out, err;
};

// A variable for the run: a value sets it, none removes it.
using EnvVar = std::pair<std::string, std::optional<std::string>>;

// Another built program than pxk (the launcher), run the same way.
struct Program {
  std::filesystem::path path;
};

// The environment of a run: the test's own, without proxy, then the test's variables, a later one
// for the same name winning (names compared as the system does: on Windows without case); as
// "NAME=value" entries.
std::vector<std::string> pxk_environment(const std::vector<EnvVar>& env);

class RunningPxk {
 public:
  // Starts pxk with `args` in the folder `cwd` (the test's own when empty), its standard input
  // from the file `input` (the null device when empty); its two streams go to files in
  // `scratch`, which must exist. Throws std::runtime_error when it cannot be started.
#ifdef PXK_PROGRAM  // the suites that run pxk name its build
  RunningPxk(const std::vector<std::string>& args, const std::vector<EnvVar>& env,
             const std::filesystem::path& scratch, const std::filesystem::path& cwd = {},
             const std::filesystem::path& input = {})
      : RunningPxk(Program{PXK_PROGRAM}, args, env, scratch, cwd, input) {}
#endif
  RunningPxk(const Program& program, const std::vector<std::string>& args,
             const std::vector<EnvVar>& env, const std::filesystem::path& scratch,
             const std::filesystem::path& cwd = {}, const std::filesystem::path& input = {});

  ~RunningPxk();
  RunningPxk(const RunningPxk&) = delete;
  RunningPxk& operator=(const RunningPxk&) = delete;

  uint32_t pid() const {
    return pid_;
  }

  // The exit code once the program has ended within `limit` (POSIX: -1 when a signal ended it),
  // or none while it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(60));

  // What it wrote so far on each stream.
  std::string out() const {
    return slurp(out_);
  }
  std::string err() const {
    return slurp(err_);
  }

 private:
  // Starts the program with its two streams going to out_ and err_ (per platform).
  void start(const Program& program, const std::vector<std::string>& args,
             const std::vector<EnvVar>& env, const std::filesystem::path& cwd,
             const std::filesystem::path& input);

  std::filesystem::path out_, err_;
  uint32_t pid_ = 0;
  std::intptr_t process_ = -1;  // POSIX: the pid; Windows: the process handle
  std::optional<int> code_;
};

#ifdef PXK_PROGRAM
// Runs pxk with `args` to its end (see RunningPxk).
inline Outcome run_pxk(const std::vector<std::string>& args, const std::vector<EnvVar>& env,
                       const std::filesystem::path& scratch, const std::filesystem::path& cwd = {},
                       const std::filesystem::path& input = {}) {
  RunningPxk pxk(args, env, scratch, cwd, input);
  const std::optional<int> code = pxk.wait_exit();
  return {code.value_or(-1), pxk.out(), pxk.err()};
}

#ifdef PXK_SOURCE_DIR
// Runs pxk with `args` to its end in a scratch data home and without any Pexara Arena login (so
// nothing is ever sent to the service), from the source folder.
inline Outcome run_pxk_alone(const std::vector<std::string>& args) {
  const TempDir dir;
  return run_pxk(args,
                 {{"PXK_HOME", (dir.path() / "home").string()},
                  {"PEXARA_ARENA_TOKEN", std::nullopt},
                  {"PEXARA_ARENA_CONFIG_DIR", (dir.path() / "arena").string()}},
                 dir.path(), PXK_SOURCE_DIR);
}
#endif
#endif

}  // namespace pxk::testing
