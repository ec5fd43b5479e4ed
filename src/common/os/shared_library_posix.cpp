/*
 * Builds the versioned file name, tries the names in order with the dynamic loader, and looks
 * symbols up in the handle that results.
 */
#include <dlfcn.h>

#include "common/error.hpp"
#include "common/os/shared_library.hpp"

namespace pxk::os {

std::vector<std::string> library_file_names(std::string_view name, int abi_version) {
  return {"lib" + std::string(name) + ".so." + std::to_string(abi_version)};
}

SharedLibrary SharedLibrary::open(const std::vector<std::string>& file_names) {
  std::string first_reason;
  for (const std::string& name : file_names) {
    // RTLD_NOW makes unresolved functions fail here, where the next name can be tried, instead of
    // at their first call.
    if (void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) return SharedLibrary(handle);
    // dlerror clears the message it returns, so it is read once.
    const char* reason = ::dlerror();
    if (first_reason.empty()) first_reason = reason ? reason : name;
  }
  throw Error(first_reason.empty() ? std::string("no library name given") : first_reason);
}

void* SharedLibrary::symbol(const char* symbol) const {
  ::dlerror();
  if (void* address = ::dlsym(handle_, symbol)) return address;
  throw Error(std::string("undefined symbol: ") + symbol);
}

}  // namespace pxk::os
