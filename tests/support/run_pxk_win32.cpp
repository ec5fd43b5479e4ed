/*
 * Runs a program through CreateProcessW with its standard streams on files, and reads its exit
 * code from the process handle. start opens the three files as inheritable handles, builds the
 * environment block, limits inheritance to those handles and closes the test's copies once the
 * call is done. The process handle stays open in process_ for wait_exit, which stores the code in
 * code_. The destructor terminates the program only if code_ is empty, and closes the handle
 * either way.
 */
#include <windows.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <thread>

#include "common/path_text.hpp"
#include "common/process/process_text.hpp"
#include "common/wide_win32.hpp"
#include "support/run_pxk.hpp"

namespace pxk::testing {

namespace {

// Inheritable through `sa`, as a standard handle must be to reach the child. The share modes let
// the test read an output file while the child still writes to it.
HANDLE open_inheritable(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  const HANDLE h =
      CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                  disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot open " + path_text(path) + " for a run of pxk");
  }
  return h;
}

}  // namespace

namespace detail {

std::vector<std::string> own_environment() {
  std::vector<std::string> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    // The block is a run of NUL-terminated strings closed by an empty one: "A=1\0B=2\0\0" gives
    // two entries, each step passing the text and its NUL.
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
      entries.push_back(wide::to_utf8_lossy(p));
    }
    FreeEnvironmentStringsW(block);
  }
  return entries;
}

bool same_variable(std::string_view a, std::string_view b) {
  // Strings of different length are unequal. Only ASCII letters are folded ("Path" equals "PATH");
  // the bytes of other UTF-8 letters must match exactly.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace detail

void RunningPxk::start(const Program& program, const std::vector<std::string>& args,
                       const std::vector<EnvVar>& env, const std::filesystem::path& cwd,
                       const std::filesystem::path& input) {
  // The block sorted by name without case, as Windows keeps it.
  std::vector<std::wstring> entries;
  for (const std::string& e : pxk_environment(env)) entries.push_back(wide::from_utf8(e));
  std::stable_sort(
      entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        // The search starts at index 1 because Windows keeps entries whose name itself begins with
        // '=': for "=C:=C:\dir" the name is "=C:", not empty.
        const std::wstring na = a.substr(0, a.find(L'=', 1)), nb = b.substr(0, b.find(L'=', 1));
        return CompareStringOrdinal(na.c_str(), static_cast<int>(na.size()), nb.c_str(),
                                    static_cast<int>(nb.size()), TRUE) == CSTR_LESS_THAN;
      });
  std::vector<wchar_t> block;
  for (const std::wstring& e : entries) {
    block.insert(block.end(), e.begin(), e.end());
    block.push_back(L'\0');
  }
  // An empty string ends the block; without it CreateProcessW would read on past the last entry.
  block.push_back(L'\0');

  const HANDLE in = open_inheritable(input.empty() ? std::filesystem::path(L"NUL") : input,
                                     GENERIC_READ, OPEN_EXISTING);
  const HANDLE out = open_inheritable(out_, GENERIC_WRITE, CREATE_ALWAYS);
  const HANDLE err = open_inheritable(err_, GENERIC_WRITE, CREATE_ALWAYS);
  // Exactly the three handles reach pxk: none of the test's own (a listening socket, the other
  // runs' files) may live on in it.
  HANDLE inherit[] = {in, out, err};
  SIZE_T size = 0;
  // This call is expected to fail: it only reports in `size` how many bytes the list needs. The
  // buffer made from that is initialised by the second call.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  auto attributes = std::make_unique<char[]>(size);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in;
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = err;
  si.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.get());
  // The list keeps a pointer to `inherit` and not a copy, so the array must live until the list is
  // deleted. A failure here skips CreateProcessW but still goes through the cleanup below.
  const bool listed =
      InitializeProcThreadAttributeList(si.lpAttributeList, 1, 0, &size) &&
      UpdateProcThreadAttribute(si.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                sizeof inherit, nullptr, nullptr);
  // CreateProcessW may write into the command line, so it gets a mutable buffer of its own.
  std::wstring line = wide::from_utf8(process::windows_command_line(path_text(program.path), args));
  line.push_back(L'\0');
  PROCESS_INFORMATION pi{};
  // The handle list counts only with inheritance switched on (TRUE) and
  // EXTENDED_STARTUPINFO_PRESENT set. CREATE_UNICODE_ENVIRONMENT tells the call that the block
  // holds wide characters.
  const BOOL started =
      listed &&
      CreateProcessW(program.path.c_str(), line.data(), nullptr, nullptr, TRUE,
                     CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT,
                     block.data(), cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi);
  // Read before the cleanup, whose calls may overwrite the last error.
  const DWORD error = GetLastError();
  DeleteProcThreadAttributeList(si.lpAttributeList);
  for (HANDLE h : inherit) CloseHandle(h);
  if (!started) {
    throw std::runtime_error("cannot start " + path_text(program.path) + ": error " +
                             std::to_string(error));
  }
  // Only the thread handle goes. While the process handle is open, the exit code stays readable
  // and Windows does not give the pid to another process.
  CloseHandle(pi.hThread);
  pid_ = pi.dwProcessId;
  process_ = reinterpret_cast<std::intptr_t>(pi.hProcess);
}

RunningPxk::~RunningPxk() {
  const HANDLE process = reinterpret_cast<HANDLE>(process_);
  if (!code_) {
    TerminateProcess(process, 1);
    // TerminateProcess only starts the ending, so the wait makes sure the process is gone before
    // the test goes on, for example to remove its folder.
    WaitForSingleObject(process, INFINITE);
  }
  CloseHandle(process);
}

std::optional<int> RunningPxk::wait_exit(std::chrono::milliseconds limit) {
  if (code_) return code_;
  const HANDLE process = reinterpret_cast<HANDLE>(process_);
  if (WaitForSingleObject(process, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    // The unsigned code is kept bit for bit, so a crash with 0xC0000005 comes out as -1073741819.
    // After a timeout code_ stays empty and a later call can wait again.
    code_ = static_cast<int>(code);
  }
  return code_;
}

}  // namespace pxk::testing
