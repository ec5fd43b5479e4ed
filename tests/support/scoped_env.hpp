#pragma once
// Test helpers: set or unset an environment variable for a scope, and a fresh temporary folder
// that is removed with everything in it at the end of the scope.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "support/system.hpp"

namespace pxk::testing {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value)
      : name_(name), old_(raw_env(name)) {
    set_env(name, value);
  }
  ~ScopedEnv() { set_env(name_.c_str(), old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class TempDir {
 public:
  TempDir() : path_(make_temp_dir()) {}
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace pxk::testing
