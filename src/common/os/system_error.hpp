#pragma once
// The one wording of a system error in pxk: the platform's own text and the code,
// "No such file or directory (os error 2)". Callers add their own context where they have one.

#include <string>
#include <system_error>

namespace pxk::os {

// The text of an errno value (POSIX) or a GetLastError code (Windows).
std::string system_message(int code);

// The text of an error code from std::filesystem or the system (its value is the code above).
inline std::string system_message(const std::error_code& ec) {
  return system_message(ec.value());
}

// The text of the calling thread's last system error: errno (POSIX), GetLastError() (Windows).
std::string last_system_message();

}  // namespace pxk::os
