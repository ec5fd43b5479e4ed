#include <cerrno>
#include <cstring>

#include "common/os/system_error.hpp"

namespace pxk::os {

std::string system_message(int code) {
  char buffer[256];
  // The GNU form: returns the text, which may or may not be in `buffer`.
  const char* text = ::strerror_r(code, buffer, sizeof buffer);
  std::string out = text ? text : "Unknown error";
  out += " (os error ";
  out += std::to_string(code);
  out += ')';
  return out;
}

std::string last_system_message() {
  return system_message(errno);
}

}  // namespace pxk::os
