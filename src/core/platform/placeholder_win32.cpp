// Keeps the Windows compile check honest until the platform layer has real Windows sources.
#include <windows.h>

namespace pxk::platform {
unsigned long current_process_id() { return GetCurrentProcessId(); }
}  // namespace pxk::platform
