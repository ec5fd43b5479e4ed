/*
 * Tries candidate DLL names in order and wraps the first module that loads; symbols are then
 * looked up in that module. A failed name only costs another attempt, and an error is thrown once
 * the names run out.
 */
#include <windows.h>

#include "common/error.hpp"
#include "common/os/fsutil.hpp"
#include "common/os/shared_library.hpp"
#include "common/wide_win32.hpp"

namespace pxk::os {

std::vector<std::string> library_file_names(std::string_view name, int abi_version) {
  const std::string base = "lib" + std::string(name);
  return {base + ".dll", base + "-x64.dll", base + "-" + std::to_string(abi_version) + ".dll"};
}

SharedLibrary SharedLibrary::open(const std::vector<std::string>& file_names) {
  std::string first_reason;
  for (const std::string& name : file_names) {
    // Only the application folder and the system folder are searched: a DLL planted in the
    // working folder is never loaded.
    HMODULE module =
        LoadLibraryExW(wide::from_utf8(name).c_str(), nullptr,
                       LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module) return SharedLibrary(reinterpret_cast<void*>(module));
    // Later failures do not replace the first, because the names come most likely first and its
    // reason tells the most.
    if (first_reason.empty()) {
      first_reason = name + ": " + os::system_message(static_cast<int>(GetLastError()));
    }
  }
  // Every failed name leaves a non-empty reason, so the fixed text appears only for an empty list.
  throw Error(first_reason.empty() ? std::string("no library name given") : first_reason);
}

// The result is an untyped address: the caller must cast it to the function's exact signature and
// calling convention.
void* SharedLibrary::symbol(const char* symbol) const {
  FARPROC address = GetProcAddress(reinterpret_cast<HMODULE>(handle_), symbol);
  if (!address) throw Error(std::string("undefined symbol: ") + symbol);
  return reinterpret_cast<void*>(address);
}

}  // namespace pxk::os
