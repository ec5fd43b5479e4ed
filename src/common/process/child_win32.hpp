#pragma once
// The CreateProcessW machinery of the Windows process helpers, shared by their files (never
// included outside src/common/process).

// winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/os/system_error.hpp"
#include "common/process/process.hpp"
#include "common/text.hpp"
#include "common/wide_win32.hpp"

namespace pxk::process::child {

inline constexpr DWORD kNoWindow = 0x08000000;  // CREATE_NO_WINDOW
inline constexpr DWORD kDetachedFlags =
    0x00000008 | 0x00000200 |
    0x08000000;  // DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW
inline constexpr std::chrono::milliseconds kKillTimeout{60'000};

inline Error last_error() {
  return Error(os::last_system_message());
}

// A handle closed when it goes out of scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset() {
    if (h_) CloseHandle(h_);
    h_ = nullptr;
  }
  // Gives the handle up without closing it.
  HANDLE release() { return std::exchange(h_, nullptr); }

 private:
  HANDLE h_ = nullptr;
};

inline SECURITY_ATTRIBUTES inheritable() {
  return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
}

// The null device, opened inheritable for a child's standard handle.
inline Handle open_null(DWORD access) {
  SECURITY_ATTRIBUTES sa = inheritable();
  Handle h(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) throw last_error();
  return h;
}

// An inheritable copy of one of this process's standard handles (empty when it has none).
inline Handle inheritable_std(DWORD which) {
  const HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return {};
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return {};
  }
  return Handle(copy);
}

inline std::wstring system_dir() {
  wchar_t buf[MAX_PATH + 1];
  const UINT n = GetSystemDirectoryW(buf, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) throw last_error();
  return std::wstring(buf, n);
}

// System tools are taken from the system folder only, so that a program of the same name planted
// in the current or the application folder is never run. A path is used as given.
inline std::wstring resolve_program(const std::string& program) {
  if (program.find_first_of("\\/:") != std::string::npos) return wide::from_utf8(program);
  if (text::ascii_iequals(program, "powershell.exe")) {
    return system_dir() + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
  }
  return system_dir() + L"\\" + wide::from_utf8(program);
}

// One child start: the application, its command line, its standard handles and exactly those
// handles inherited.
struct Start {
  std::wstring application;
  std::string command_line;  // UTF-8, quoted
  HANDLE in = nullptr, out = nullptr, err = nullptr;
  DWORD flags = 0;
  const wchar_t* working_dir = nullptr;
  std::vector<wchar_t>* environment = nullptr;  // a UTF-16 block, or the caller's
};

// Starts `s`; returns the child's process and thread handles, or throws the system error.
inline PROCESS_INFORMATION start(const Start& s) {
  std::vector<HANDLE> inherit;
  for (HANDLE h : {s.in, s.out, s.err}) {
    if (h && std::find(inherit.begin(), inherit.end(), h) == inherit.end()) inherit.push_back(h);
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  DWORD flags = s.flags;
  std::unique_ptr<char[]> attributes;
  if (!inherit.empty()) {
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = s.in;
    si.StartupInfo.hStdOutput = s.out;
    si.StartupInfo.hStdError = s.err;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes = std::make_unique<char[]>(size);
    si.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.get());
    if (!InitializeProcThreadAttributeList(si.lpAttributeList, 1, 0, &size)) throw last_error();
    if (!UpdateProcThreadAttribute(si.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   inherit.data(), inherit.size() * sizeof(HANDLE), nullptr,
                                   nullptr)) {
      const Error e = last_error();
      DeleteProcThreadAttributeList(si.lpAttributeList);
      throw e;
    }
    si.StartupInfo.cb = sizeof(STARTUPINFOEXW);
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  } else {
    si.StartupInfo.cb = sizeof(STARTUPINFOW);
  }
  if (s.environment) flags |= CREATE_UNICODE_ENVIRONMENT;
  std::wstring line = wide::from_utf8(s.command_line);
  line.push_back(L'\0');
  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessW(
      s.application.c_str(), line.data(), nullptr, nullptr, inherit.empty() ? FALSE : TRUE, flags,
      s.environment ? s.environment->data() : nullptr, s.working_dir, &si.StartupInfo, &pi);
  const DWORD err = GetLastError();
  if (si.lpAttributeList) DeleteProcThreadAttributeList(si.lpAttributeList);
  if (!ok) throw Error(os::system_message(static_cast<int>(err)));
  return pi;
}

// The caller's environment block without the variables `unset` names and with `env` applied, sorted
// by name ignoring case as Windows expects; each entry "NAME=VALUE", the block ending in two NULs.
inline std::vector<wchar_t> environment_block(const Environment& env,
                                              const std::vector<std::string>& unset = {}) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) entries.emplace_back(p);
    FreeEnvironmentStringsW(block);
  }
  const auto name_of = [](const std::wstring& e) {
    // A leading "=" belongs to the name (the per-drive folders "=C:=C:\…").
    const size_t eq = e.find(L'=', 1);
    return e.substr(0, eq);
  };
  const auto same_name = [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
  };
  for (const std::string& name : unset) {
    const std::wstring wname = wide::from_utf8(name);
    std::erase_if(entries, [&](const std::wstring& e) { return same_name(name_of(e), wname); });
  }
  for (const auto& [name, value] : env) {
    const std::wstring wname = wide::from_utf8(name);
    std::erase_if(entries, [&](const std::wstring& e) { return same_name(name_of(e), wname); });
    entries.push_back(wname + L"=" + wide::from_utf8(value));
  }
  std::stable_sort(
      entries.begin(), entries.end(), [&](const std::wstring& a, const std::wstring& b) {
        const std::wstring na = name_of(a), nb = name_of(b);
        return CompareStringOrdinal(na.c_str(), static_cast<int>(na.size()), nb.c_str(),
                                    static_cast<int>(nb.size()), TRUE) == CSTR_LESS_THAN;
      });
  std::vector<wchar_t> out;
  for (const std::wstring& e : entries) {
    out.insert(out.end(), e.begin(), e.end());
    out.push_back(L'\0');
  }
  if (out.empty()) out.push_back(L'\0');
  out.push_back(L'\0');
  return out;
}

}  // namespace pxk::process::child
