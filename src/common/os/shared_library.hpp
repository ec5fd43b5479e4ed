#pragma once
// Libraries loaded while running, for dependencies that only some commands need: a command that
// never makes a network call does not pay for loading the HTTP stack at start-up.

#include <string>
#include <string_view>
#include <vector>

namespace pxk::os {

// The file names a library is known by here, most likely first: "libcurl.so.4" on POSIX for
// ("curl", 4); "libcurl.dll", "libcurl-x64.dll", "libcurl-4.dll" on Windows.
std::vector<std::string> library_file_names(std::string_view name, int abi_version);

// A loaded library. It stays loaded for the life of the process (its functions may be held
// anywhere), so nothing is released.
class SharedLibrary {
 public:
  // Loads the first of `file_names` that loads, from the system's library folders (on Windows the
  // application folder and the system folder, never the working folder). Throws pxk::Error with
  // the system's reason for the first name when none loads.
  static SharedLibrary open(const std::vector<std::string>& file_names);

  // The address of the exported `symbol`. Throws pxk::Error naming it when the library lacks it.
  void* symbol(const char* symbol) const;

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace pxk::os
