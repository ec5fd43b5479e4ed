/*
 * Carries out the test helpers with the Win32 API, converting between UTF-8 and UTF-16 where text
 * crosses it. The search for processes by environment is the involved part: it walks a snapshot of
 * the running processes, has each one's environment block copied out of its memory, and compares
 * the entries one by one. A process that cannot be opened or read is passed over, since processes
 * may end during the walk. Nothing but the looked-up address of one ntdll function is kept between
 * calls.
 */
#include <windows.h>
// windows.h first.
#include <aclapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <vector>

#include "common/path_text.hpp"
#include "common/wide_win32.hpp"
#include "support/system.hpp"

namespace pxk::testing {

std::optional<std::wstring> raw_env_wide(const wchar_t* name) {
  // A return of 0 does not by itself mean a missing variable, so the last error decides. Clearing
  // it first keeps an error left by an earlier call from being taken for this one's.
  SetLastError(ERROR_SUCCESS);
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::wstring();
  }
  std::vector<wchar_t> buffer(size);
  const DWORD got = GetEnvironmentVariableW(name, buffer.data(), size);
  // The first call's size counts the final null, the second's does not: "abc" gives 4, then 3. If
  // the value grew in between, `got` is not below `size` and the result is empty.
  return std::wstring(buffer.data(), got < size ? got : 0);
}

std::optional<std::string> raw_env(const char* name) {
  const auto value = raw_env_wide(wide::from_utf8(name).c_str());
  if (!value) return std::nullopt;
  return wide::to_utf8_lossy(*value);
}

void set_env(const char* name, const std::optional<std::string>& value) {
  const std::wstring wide_name = wide::from_utf8(name);
  const std::wstring wide_value = value ? wide::from_utf8(*value) : std::wstring();
  // A null value removes the variable; an empty string would keep it, set to nothing.
  SetEnvironmentVariableW(wide_name.c_str(), value ? wide_value.c_str() : nullptr);
}

bool write_native(std::intptr_t handle, std::string_view bytes) {
  DWORD wrote = 0;
  return WriteFile(reinterpret_cast<HANDLE>(handle), bytes.data(), static_cast<DWORD>(bytes.size()),
                   &wrote, nullptr) &&
         wrote == bytes.size();
}

std::filesystem::path make_temp_dir() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("pxk-test-" + std::to_string(random()));
    // CreateDirectoryW fails on a name already taken, so success proves the folder is new. Any
    // failure leads to another random name, up to 100 tries.
    if (CreateDirectoryW(dir.c_str(), nullptr)) return dir;
  }
  throw std::runtime_error("no temporary folder could be made");
}

namespace {

// Closes its handle at the end of the scope. Both failure values are passed over, as OpenProcess
// reports failure with null and CreateToolhelp32Snapshot with INVALID_HANDLE_VALUE. Initialize it
// in place: a copy would close the same handle again.
struct HandleCloser {
  HANDLE h;
  ~HandleCloser() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

// The environment block of process `pid` as UTF-16 text ("A=1\0B=2\0"), read from its process
// parameters, or none when it cannot be read (a process of another user, one that is gone).
std::optional<std::wstring> environment_of(DWORD pid) {
  using QueryProcess = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
  static const auto query = reinterpret_cast<QueryProcess>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  if (!query) return std::nullopt;
  // The query needs the first right, ReadProcessMemory the second.
  const HandleCloser process{OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid)};
  if (!process.h) return std::nullopt;
  PROCESS_BASIC_INFORMATION basic{};
  if (query(process.h, ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0) {
    return std::nullopt;
  }
  // `at` is an address in the other process, to be passed to ReadProcessMemory and not
  // dereferenced here. A partial read counts as failure.
  const auto read = [&](const void* at, void* into, size_t size) {
    SIZE_T got = 0;
    return ReadProcessMemory(process.h, at, into, size, &got) && got == size;
  };
  PEB peb{};
  if (!read(basic.PebBaseAddress, &peb, sizeof peb)) return std::nullopt;
  // RTL_USER_PROCESS_PARAMETERS: the block's address follows the command line (offset 0x80 in a
  // 64-bit process), a field that winternl.h leaves unnamed.
  const void* block = nullptr;
  if (!read(reinterpret_cast<const char*>(peb.ProcessParameters) + 0x80, &block, sizeof block)) {
    return std::nullopt;
  }
  // The block ends with an empty entry. It is read a page at a time up to that entry (or a
  // mebibyte), so that no read runs into memory the process does not have. (VirtualQueryEx would
  // tell the size of its region, but under wine it waits for that process to answer, as wine
  // runs the query in the process itself; one that is starting or ending may never answer.)
  constexpr size_t kPage = 4096, kLimit = size_t{1} << 20;
  std::wstring text;
  for (const char* at = static_cast<const char*>(block);
       at && text.size() * sizeof(wchar_t) < kLimit;) {
    // The first read stops at the page boundary: an address ending in 0xF10 leaves 240 bytes, 120
    // characters. Later reads take whole pages of 2048 characters.
    std::wstring page((kPage - reinterpret_cast<uintptr_t>(at) % kPage) / sizeof(wchar_t), L'\0');
    if (!read(at, page.data(), page.size() * sizeof(wchar_t))) break;
    at += page.size() * sizeof(wchar_t);
    // The two nulls that end the block may lie on either side of a page boundary, so the search
    // starts at the last character of the earlier text.
    const size_t from = text.empty() ? 0 : text.size() - 1;
    text += page;
    const size_t end = text.find(std::wstring_view(L"\0\0", 2), from);
    if (end != std::wstring::npos) {
      // Keeps the last entry's own null and drops the empty entry's: "A=1\0B=2\0\0" matches at 7
      // and is cut to 8 characters.
      text.resize(end + 1);
      return text;
    }
  }
  // Reached when a read failed or the limit was met before the end was found. What was read still
  // counts, though its last entry may be cut short.
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

void end_process(uint32_t pid) {
  kill_process(pid);
}

uint32_t ended_pid() {
  // The system's command interpreter, told to exit at once.
  wchar_t system[MAX_PATH + 1];
  const UINT n = GetSystemDirectoryW(system, MAX_PATH + 1);
  // On success the result is the length without the null; a larger value is the size the buffer
  // would have needed.
  if (n == 0 || n > MAX_PATH) throw std::runtime_error("no system folder");
  const std::wstring program = std::wstring(system, n) + L"\\cmd.exe";
  // CreateProcessW may write to its command line, so this must be a modifiable string.
  std::wstring line = L"cmd.exe /c exit 0";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &si, &pi)) {
    throw std::runtime_error("cannot start cmd.exe");
  }
  // Only after this wait does the id belong to an ended process. The handles are closed
  // afterwards, as the id is a plain number that does not depend on them.
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}

void kill_process(uint32_t pid) {
  const HandleCloser process{OpenProcess(PROCESS_TERMINATE, FALSE, pid)};
  if (process.h) TerminateProcess(process.h, 1);
}

std::vector<uint32_t> processes_with_environment(const std::string& entry) {
  const std::wstring wanted = wide::from_utf8(entry);
  std::vector<uint32_t> out;
  const HandleCloser snapshot{CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)};
  if (snapshot.h == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W p{};
  // Process32FirstW fails unless the size is set beforehand.
  p.dwSize = sizeof p;
  for (BOOL more = Process32FirstW(snapshot.h, &p); more; more = Process32NextW(snapshot.h, &p)) {
    if (p.th32ProcessID == GetCurrentProcessId() || p.th32ProcessID == 0) continue;
    const std::optional<std::wstring> env = environment_of(p.th32ProcessID);
    if (!env) continue;
    for (size_t at = 0; at < env->size();) {
      const size_t end = env->find(L'\0', at);
      // In a block cut short the last entry has no null: `end` is npos, and compare stops at the
      // end of the text.
      if (env->compare(at, end - at, wanted) == 0) {
        out.push_back(p.th32ProcessID);
        break;
      }
      if (end == std::wstring::npos) break;
      // With "A=1\0B=2\0" `at` goes 0, 4, 8, and 8 ends the loop.
      at = end + 1;
    }
  }
  return out;
}

std::optional<unsigned> posix_mode(const std::filesystem::path&) {
  return std::nullopt;
}

bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link,
                  bool folder) {
  std::error_code ec;
  if (folder) {
    std::filesystem::create_directory_symlink(target, link, ec);
  } else {
    std::filesystem::create_symlink(target, link, ec);
  }
  // The link itself is examined, not its target, so a link to something missing still counts,
  // while a reported success that left no link does not.
  return !ec && std::filesystem::is_symlink(std::filesystem::symlink_status(link, ec));
}

bool let_write(const std::filesystem::path& dir, Others others) {
  if (others == Others::group && under_wine()) return false;
  // `old_list` points into `descriptor`, so it is not freed itself, and the descriptor must live
  // until SetEntriesInAclW has read the list.
  PACL old_list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(dir.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &old_list, nullptr, &descriptor) != ERROR_SUCCESS) {
    throw std::runtime_error("cannot read the access list of " + path_text(dir));
  }
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sid_size = sizeof sid;
  CreateWellKnownSid(others == Others::group ? WinBuiltinUsersSid : WinWorldSid, nullptr, sid,
                     &sid_size);
  EXPLICIT_ACCESSW grant{};
  grant.grfAccessPermissions = FILE_ALL_ACCESS;
  // GRANT_ACCESS merges with the entries in the old list instead of replacing them.
  grant.grfAccessMode = GRANT_ACCESS;
  // The entry holds for the folder alone; files made in it do not inherit it.
  grant.grfInheritance = NO_INHERITANCE;
  grant.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  // With TRUSTEE_IS_SID this field carries a pointer to the SID, not a name, so `sid` must outlive
  // the call below.
  grant.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid);
  PACL new_list = nullptr;
  DWORD result = SetEntriesInAclW(1, &grant, old_list, &new_list);
  if (result == ERROR_SUCCESS) {
    result = SetNamedSecurityInfoW(const_cast<wchar_t*>(dir.c_str()), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION, nullptr, nullptr, new_list, nullptr);
  }
  // Both are freed before the result is examined, so the throw leaks neither. `new_list` is still
  // null when no list was built, which LocalFree accepts.
  LocalFree(new_list);
  LocalFree(descriptor);
  if (result != ERROR_SUCCESS) {
    throw std::runtime_error("cannot let others write to " + path_text(dir));
  }
  return true;
}

bool give_to_another_user(const std::filesystem::path&) {
  return false;
}

bool make_fifo(const std::filesystem::path&) {
  return false;
}

bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // Wine's ntdll exports this function; the one in Windows does not.
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace pxk::testing
