#include <windows.h>
// windows.h first.
#include <tlhelp32.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "support/child_groups.hpp"

namespace pxk::testing {

void end_child_groups() {
  // Every process as (id, parent id); a parent id may name a process that has ended since, but an
  // ended process's id is compared only against live children of this one.
  std::vector<std::pair<DWORD, DWORD>> all;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W p{};
  p.dwSize = sizeof p;
  for (BOOL more = Process32FirstW(snapshot, &p); more; more = Process32NextW(snapshot, &p)) {
    all.emplace_back(p.th32ProcessID, p.th32ParentProcessID);
  }
  CloseHandle(snapshot);
  // A step's child is this process's own child inside a job; what it started follows it.
  std::vector<DWORD> doomed;
  for (const auto& [pid, parent] : all) {
    if (parent != GetCurrentProcessId()) continue;
    const HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    BOOL in_job = FALSE;
    if (h && IsProcessInJob(h, nullptr, &in_job) && in_job) doomed.push_back(pid);
    if (h) CloseHandle(h);
  }
  for (size_t i = 0; i < doomed.size(); ++i) {
    for (const auto& [pid, parent] : all) {
      if (parent == doomed[i] && pid != GetCurrentProcessId() &&
          std::find(doomed.begin(), doomed.end(), pid) == doomed.end()) {
        doomed.push_back(pid);
      }
    }
  }
  for (DWORD pid : doomed) {
    const HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    if (!h) continue;
    TerminateProcess(h, 1);
    CloseHandle(h);
  }
}

}  // namespace pxk::testing
