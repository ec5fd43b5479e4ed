// A stand-in for the system's taskkill.exe where the one at hand cannot end a tree (wine 8's knows
// no /T): `taskkill /PID <pid> /T /F` ends the process and every process it started, forcibly, as
// the system tool does. A process that does not exist prints the system tool's error and exits
// with its code, 128. The Windows test build's wine-run puts it in the wine prefix's system folder.
#include <windows.h>
// windows.h first.
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

namespace {

bool same_option(const wchar_t* arg, const wchar_t* option) { return _wcsicmp(arg, option) == 0; }

// Every process as (id, parent id).
std::vector<std::pair<DWORD, DWORD>> processes() {
  std::vector<std::pair<DWORD, DWORD>> out;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    out.emplace_back(entry.th32ProcessID, entry.th32ParentProcessID);
  }
  CloseHandle(snapshot);
  return out;
}

void end(DWORD pid) {
  if (const HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
    TerminateProcess(h, 1);
    WaitForSingleObject(h, 10000);
    CloseHandle(h);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  DWORD pid = 0;
  bool tree = false;
  for (int i = 1; i < argc; ++i) {
    if (same_option(argv[i], L"/PID") && i + 1 < argc) {
      pid = static_cast<DWORD>(std::wcstoul(argv[++i], nullptr, 10));
    } else if (same_option(argv[i], L"/T")) {
      tree = true;
    } else if (!same_option(argv[i], L"/F")) {
      std::fputs("ERROR: Invalid argument/option.\n", stderr);
      return 1;
    }
  }
  const auto all = processes();
  bool found = false;
  for (const auto& [id, parent] : all) found = found || (pid != 0 && id == pid);
  if (!found) {
    std::fprintf(stderr, "ERROR: The process \"%lu\" not found.\n", static_cast<unsigned long>(pid));
    return 128;
  }
  // The tree, the root first; its members are ended from the leaves up.
  std::vector<DWORD> members{pid};
  for (size_t at = 0; tree && at < members.size(); ++at) {
    for (const auto& [id, parent] : all) {
      if (parent == members[at] && id != members[at]) members.push_back(id);
    }
  }
  for (auto it = members.rbegin(); it != members.rend(); ++it) end(*it);
  return 0;
}
