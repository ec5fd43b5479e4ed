#pragma once
// What tests need of the operating system beyond the code under test: the environment as raw
// text, writing to a native handle, a fresh temporary folder, and whether the Windows programs
// run under wine.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pxk::testing {

// The variable's value as the system holds it (on Windows converted to UTF-8), or none.
std::optional<std::string> raw_env(const char* name);
// Windows: the variable's value as UTF-16, or none.
std::optional<std::wstring> raw_env_wide(const wchar_t* name);
// Sets the variable (UTF-8 on Windows) or, with none, removes it.
void set_env(const char* name, const std::optional<std::string>& value);

// Writes all of `bytes` to the open native handle (a descriptor on POSIX, a HANDLE on Windows).
bool write_native(std::intptr_t handle, std::string_view bytes);

// A new empty folder in the system's temporary folder, accessible to the user alone.
std::filesystem::path make_temp_dir();

// True when this Windows program runs under wine, which lacks some system tools (PowerShell).
bool under_wine();

}  // namespace pxk::testing
