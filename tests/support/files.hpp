#pragma once
// Small helpers of tests that watch files and processes: a program to be found, a file's bytes,
// the names in a folder, and polling for a condition that another process brings about.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/path_text.hpp"

namespace pxk::testing {

// A program that a search finds at `p` (its folders made): an empty shell script its owner may run.
inline void make_program(const std::filesystem::path& p) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << "#!/bin/sh\n";
  std::filesystem::permissions(p, std::filesystem::perms::owner_all);
}

// The whole file as bytes; empty when it cannot be read (a test compares it with what it expects).
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The names of the entries of `dir` as UTF-8 text, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    out.push_back(path_text(e.path().filename()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Polls `done` every 10 ms for up to 10 s (children start in milliseconds; the bound only keeps a
// broken test from hanging).
inline bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace pxk::testing
