// A stand-in for powershell.exe, which wine lacks, for the scripts that pxk sends it:
// - the hardware probe's: one fixed probe answer (a machine with a Norvane GPU), on one line in
//   UTF-8 as the real probe prints it;
// - the port-owner query (Get-NetTCPConnection … -LocalPort N): "<pid> <process name>" of the
//   fake that listens on port N (see listener_of), or nothing when none does;
// - any other (the process query): nothing, as PowerShell prints when it finds nothing.
// Exit code 0 in every case.
//
// With PXK_FAKE_DIR set (tests/fakes/README.md, "Fakes that pxk starts") it appends its start
// record to <dir>/powershell.starts.jsonl first, so that a test sees each script exactly as it
// arrived. The end-to-end tests of the Windows programs put it in place of the prefix's own.
#include <windows.h>
// windows.h first.
#include <fcntl.h>
#include <io.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string utf8(std::wstring_view w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

constexpr std::string_view kProbeAnswer =
    R"({"gpus":[{"Name":" Norvane R9700 ","PNPDeviceID":"PCI\\VEN_1F7B&DEV_7551&SUBSYS_00011F7B&REV_C0\\4&1A2B3C4D&0&0008","DriverVersion":"32.0.21013.1000"},)"
    R"({"Name":"Microsoft Basic Display Adapter","PNPDeviceID":"ROOT\\BASICDISPLAY\\0000","DriverVersion":""}],)"
    R"("cpu":"Norvane Zen™ 8-Core Processor","cores":8,"threads":16,"ram":34359738368,"ramfree":8388608,)"
    R"("os":"Microsoft Windows 11 Pro 10.0.26100","vram":[{"id":"pci\\ven_1f7b&dev_7551","mem":17163091968}],)"
    R"("root":"C:\\","free":107374182400,"used":429496729600,"qrx":"qrx-6.2","docker":null,"python":"3.12.4"})";

// The process that listens on TCP port `port`, or 0. Wine's TCP table names no owners (its
// server holds every socket), so the listener is the fake that announced this port in its port
// file "<name>-<pid>.port" in PXK_FAKE_DIR, and still runs.
DWORD listener_of(unsigned port) {
  const wchar_t* dir = _wgetenv(L"PXK_FAKE_DIR");
  if (!dir || !*dir) return 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = utf8(entry.path().filename().wstring());
    const size_t dash = name.rfind('-');
    if (dash == std::string::npos || !name.ends_with(".port")) continue;
    std::ifstream in(entry.path());
    unsigned announced = 0;
    if (!(in >> announced) || announced != port) continue;
    const DWORD pid = static_cast<DWORD>(std::strtoul(name.c_str() + dash + 1, nullptr, 10));
    const HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) continue;
    const bool runs = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    if (runs) return pid;
  }
  return 0;
}

// A process's name as PowerShell's Get-Process gives it: the executable's name without ".exe".
std::string process_name(DWORD pid) {
  std::string name;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return name;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID != pid) continue;
    name = utf8(entry.szExeFile);
    if (name.size() > 4 && _stricmp(name.c_str() + name.size() - 4, ".exe") == 0) {
      name.resize(name.size() - 4);
    }
    break;
  }
  CloseHandle(snapshot);
  return name;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(utf8(argv[i]));

  if (const wchar_t* dir = _wgetenv(L"PXK_FAKE_DIR"); dir && *dir) {
    wchar_t cwd[MAX_PATH] = L"";
    GetCurrentDirectoryW(MAX_PATH, cwd);
    const nlohmann::json record = {{"pid", GetCurrentProcessId()},
                                   {"program", utf8(argv[0])},
                                   {"args", args},
                                   {"cwd", utf8(cwd)}};
    std::ofstream(std::filesystem::path(dir) / "powershell.starts.jsonl", std::ios::app)
        << record.dump() << "\n";
  }

  std::string script;
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-Command") script = args[i + 1];
  }
  _setmode(_fileno(stdout), _O_BINARY);
  constexpr std::string_view kPortQuery = "Get-NetTCPConnection -State Listen -LocalPort ";
  if (script.starts_with("$ErrorActionPreference='Stop';")) {
    std::fwrite(kProbeAnswer.data(), 1, kProbeAnswer.size(), stdout);
    std::fputs("\r\n", stdout);
  } else if (const size_t at = script.find(kPortQuery); at != std::string::npos) {
    const unsigned port =
        static_cast<unsigned>(std::strtoul(script.c_str() + at + kPortQuery.size(), nullptr, 10));
    if (const DWORD pid = listener_of(port)) {
      std::printf("%lu %s\r\n", static_cast<unsigned long>(pid), process_name(pid).c_str());
    }
  }
  return 0;
}
