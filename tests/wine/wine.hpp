#pragma once
// The Windows programs as a Linux test meets them under wine: built by scripts/build-win32 (the
// release programs, and the Windows test build with its fakes and stand-ins), each run through the
// test build's wine-run in its wine prefix. The folders come from the environment that
// scripts/test-win32 sets:
//   PXK_WIN32_RELEASE  the release programs (pxk.exe, pxk-gui.exe)
//   PXK_WIN32_BUILD    the Windows test build (wine-run, wine-prefix, fakes/, stand-ins/)

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/run_pxk.hpp"

namespace pxk::testing::wine {

namespace fs = std::filesystem;

inline fs::path folder_from_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) {
    throw std::runtime_error(std::string(name) + " is not set: run these tests through " +
                             "scripts/test-win32");
  }
  return fs::path(value);
}

inline fs::path release_dir() {
  return folder_from_env("PXK_WIN32_RELEASE");
}
inline fs::path build_dir() {
  return folder_from_env("PXK_WIN32_BUILD");
}
inline fs::path pxk_exe() {
  return release_dir() / "pxk.exe";
}
inline fs::path gui_exe() {
  return release_dir() / "pxk-gui.exe";
}
inline fs::path prefix() {
  return build_dir() / "wine-prefix";
}

// A Linux path as the Windows programs name it: wine's drive Z: is the root of the file system.
inline std::string win_path(const fs::path& p) {
  std::string out = "Z:" + fs::absolute(p).string();
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

// Every run of a Windows program: wine-run with the program and its arguments.
inline std::vector<std::string> wine_args(const fs::path& exe,
                                          const std::vector<std::string>& args) {
  std::vector<std::string> all{exe.string()};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

inline Program wine_run() {
  return Program{build_dir() / "wine-run"};
}

// Runs `exe` under wine to its end (RunningPxk's limit of a minute).
inline Outcome run(const fs::path& exe, const std::vector<std::string>& args,
                   const std::vector<EnvVar>& env, const fs::path& scratch) {
  RunningPxk program(wine_run(), wine_args(exe, args), env, scratch);
  const std::optional<int> code = program.wait_exit(std::chrono::seconds(120));
  return {code.value_or(-1), program.out(), program.err()};
}

// Polls `done` every 50 ms for up to `limit`: a Windows program's start under wine takes seconds.
inline bool within(std::chrono::seconds limit, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

}  // namespace pxk::testing::wine
