// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "common/env.hpp"
#include "common/process/process_text.hpp"
#include "common/wide_win32.hpp"
#include "fakes/child/child.hpp"

namespace pxk::fakes::child {

std::vector<std::string> arguments(int, char**) {
  int count = 0;
  // The narrow argv is ignored in favour of the wide command line, which keeps characters outside
  // the ANSI code page. The array and its strings are one block, so they are converted before the
  // single LocalFree.
  wchar_t** wide_args = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 1; wide_args && i < count; ++i) out.push_back(wide::to_utf8_lossy(wide_args[i]));
  if (wide_args) LocalFree(wide_args);
  return out;
}

void binary_output() {
  // In text mode the runtime would write each "\n" as "\r\n".
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

std::string inherited() {
  const auto value = env::get("PXK_PROBE_HANDLE");
  if (!value) return "inherited: none";
  // An inherited handle has the same value in the child as in the parent, so the decimal number
  // that plant_inheritable_file wrote is enough to find it. Text that is not a number gives 0,
  // which fails the check below.
  const auto handle = reinterpret_cast<HANDLE>(std::strtoull(value->c_str(), nullptr, 10));
  DWORD flags = 0;
  wchar_t path[MAX_PATH + 1];
  // The value might name one of this process's own handles by chance: only the marker counts.
  if (!GetHandleInformation(handle, &flags) || GetFileType(handle) != FILE_TYPE_DISK) {
    return "inherited: none";
  }
  // On success n is the length without the final null; when the buffer is too small it is the size
  // needed, and path holds nothing usable. So up to MAX_PATH characters count, and anything above
  // reads as none.
  const DWORD n = GetFinalPathNameByHandleW(handle, path, MAX_PATH + 1, 0);
  if (n == 0 || n > MAX_PATH) return "inherited: none";
  return "inherited: " + wide::to_utf8_lossy(
                             std::filesystem::path(std::wstring(path, n)).filename().wstring());
}

// GetConsoleCP fails with 0 when the process has no console.
std::string standing() { return GetConsoleCP() == 0 ? "console: none" : "console: attached"; }

uint16_t listen_loopback() {
  WSADATA wsa;
  // Winsock must be started before the first socket call. It is never shut down here, since the
  // listener has to live as long as the process.
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) throw std::runtime_error("no winsock");
  // socket() makes an inheritable handle.
  const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // Port 0 asks for a free port; getsockname puts the chosen one into addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (listener == INVALID_SOCKET ||
      bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len)) {
    throw std::runtime_error("no listener");
  }
  return ntohs(addr.sin_port);
}

void plant_inheritable_file(const std::filesystem::path& marker) {
  // TRUE marks the handle as inheritable. It is left open on purpose: closing it would leave
  // PXK_PROBE_HANDLE naming nothing.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  const HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("no marker file");
  const std::wstring value = std::to_wstring(reinterpret_cast<uintptr_t>(file));
  SetEnvironmentVariableW(L"PXK_PROBE_HANDLE", value.c_str());
}

std::filesystem::path self() {
  // Room for the longest path Windows takes; n does not count the final null, so the resize cuts
  // off just the padding.
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(n);
  return buffer;
}

uint32_t start_child(const std::filesystem::path& program, const std::vector<std::string>& args) {
  // CreateProcessW may write into its command line, so the line is a mutable string of its own.
  // The program's path goes in as the first argument, which arguments() skips in the child.
  std::wstring line = wide::from_utf8(
      process::windows_command_line(wide::to_utf8_lossy(program.wstring()), args));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &si, &pi)) {
    throw std::runtime_error("CreateProcessW failed");
  }
  // Closing both handles does not end the child; it only gives up this process's hold on it.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}

uint32_t own_pid() { return GetCurrentProcessId(); }

void sleep_seconds(int seconds) { Sleep(static_cast<DWORD>(seconds) * 1000); }

}  // namespace pxk::fakes::child
