// Windows side of the process helpers: CreateProcessW with explicit standard handles, PowerShell
// for the port and process queries, taskkill and rundll32 from the system folder.
//
// Every child gets exactly the handles named for it (PROC_THREAD_ATTRIBUTE_HANDLE_LIST): another
// thread's pipe, or a listening socket of the service, never leaks into a child that happens to be
// started at the same moment.

// winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/os/file_open.hpp"
#include "common/os/fsutil.hpp"
#include "common/os/listen_options.hpp"
#include "common/os/system_error.hpp"
#include "common/process/child_win32.hpp"
#include "common/process/process.hpp"
#include "common/process/process_text.hpp"
#include "common/text.hpp"
#include "common/wide_win32.hpp"

namespace pxk::process {
namespace {

using namespace child;

// Reads one pipe to its end on its own thread (a Win32 thread, so that a read still blocked after
// the wait limit can be cancelled with CancelSynchronousIo).
struct Reader {
  // Borrowed: the owner must keep the pipe open until the thread has ended.
  HANDLE pipe = nullptr;
  // Written by the reader thread without a lock, so it may be read only after that thread has been
  // waited for.
  std::string data;
  Handle thread;

  // Ends when ReadFile fails, either because the last write end was closed or because cancel
  // aborted the read.
  static DWORD WINAPI run(void* self) {
    Reader& r = *static_cast<Reader*>(self);
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(r.pipe, buf, sizeof buf, &got, nullptr) && got > 0) r.data.append(buf, got);
    return 0;
  }
  void begin() {
    // The thread keeps a pointer to this object, which must therefore neither move nor be
    // destroyed while the thread runs.
    thread = Handle(CreateThread(nullptr, 0, &Reader::run, this, 0, nullptr));
    if (!thread) run(this);  // no thread: read inline (the other pipe may then fill; rare)
  }
  void cancel() {
    // CancelSynchronousIo affects only a read in progress and does nothing if the thread is
    // between two reads. The cancel is therefore repeated every 10 ms until the thread has really
    // ended.
    while (thread && WaitForSingleObject(thread.get(), 10) == WAIT_TIMEOUT) {
      CancelSynchronousIo(thread.get());
    }
  }
};

DWORD remaining_ms(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // A passed deadline gives 0 rather than a negative count that would turn into a huge DWORD. The
  // upper bound stays below INFINITE (0xFFFFFFFF), so a long limit never becomes an endless wait.
  return static_cast<DWORD>(std::clamp<int64_t>(left.count(), 0, 0x7fffffff));
}

std::string powershell(const std::string& script) {
  // Profile scripts are skipped because their output would mix with the answer being parsed, and
  // prompts are disabled because nobody could answer them.
  return run_hidden("powershell.exe", {"-NoProfile", "-NonInteractive", "-Command", script});
}

}  // namespace

// Runs a child without a window and returns its standard output. Both pipes are drained while it
// runs, since a child blocked on a full pipe would never exit. A launch failure, a timeout or a
// nonzero exit code throws an Error.
std::string run_hidden(const std::string& program, const std::vector<std::string>& args,
                       std::chrono::milliseconds timeout) {
  Start s;
  Handle in, out_r, out_w, err_r, err_w;
  try {
    s.application = resolve_program(program);
    s.command_line = windows_command_line(wide::to_utf8_lossy(s.application), args);
    in = open_null(GENERIC_READ);
    // CreatePipe applies these attributes to both ends, so the read ends have to be made
    // non-inheritable again afterwards.
    SECURITY_ATTRIBUTES sa = inheritable();
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, &sa, 0)) throw last_error();
    out_r = Handle(r);
    out_w = Handle(w);
    if (!CreatePipe(&r, &w, &sa, 0)) throw last_error();
    err_r = Handle(r);
    err_w = Handle(w);
    // Our ends stay with us.
    SetHandleInformation(out_r.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_r.get(), HANDLE_FLAG_INHERIT, 0);
  } catch (const Error& e) {
    throw e.context("运行 " + program + " 失败");
  }
  s.in = in.get();
  s.out = out_w.get();
  s.err = err_w.get();
  s.flags = kNoWindow;
  PROCESS_INFORMATION pi{};
  try {
    pi = start(s);
  } catch (const Error& e) {
    throw e.context("运行 " + program + " 失败");
  }
  Handle process(pi.hProcess), thread(pi.hThread);
  thread.reset();
  in.reset();
  // Our copies of the write ends must go before reading starts: a pipe reports its end only when
  // every write handle is closed, so a copy kept here would hold the readers until the deadline.
  out_w.reset();
  err_w.reset();

  // One deadline covers both readers and the process, so the waits share the limit instead of each
  // getting the full time.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Reader out{out_r.get(), {}, {}}, err{err_r.get(), {}, {}};
  out.begin();
  err.begin();
  bool exited = true;
  // Output is awaited before the process. A descendant that inherited a pipe can keep it open
  // after the child exits, and that counts as a timeout too.
  for (const Reader* r : {&out, &err}) {
    if (exited && r->thread) {
      exited = WaitForSingleObject(r->thread.get(), remaining_ms(deadline)) == WAIT_OBJECT_0;
    }
  }
  // A child may close its outputs and keep running, so the end of both pipes does not prove that
  // it exited.
  exited = exited && WaitForSingleObject(process.get(), remaining_ms(deadline)) == WAIT_OBJECT_0;
  if (!exited) {
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), 5000);
    // Ending the child does not end a read whose pipe a descendant still holds. Both threads must
    // finish before the throw, because they write into the Reader objects on this stack.
    out.cancel();
    err.cancel();
    throw Error(timeout_text(program, timeout));
  }
  DWORD code = 0;
  // An unreadable exit code counts as failure, so that partial output is not returned as a result.
  if (!GetExitCodeProcess(process.get(), &code)) code = 1;
  // Standard error is dropped on success and becomes part of the error message on failure.
  if (code == 0) return text::lossy_utf8(out.data);
  throw Error(program + " 返回 " + exit_status_text(code) + "：" + text::lossy_utf8(err.data));
}

std::optional<PortOwner> port_owner(uint16_t port) {
  try {
    // A failed or timed-out query gives the same result as a port without a listener; callers
    // cannot tell them apart.
    return parse_port_owner(powershell(port_owner_script(port)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

ProcessInfo process_info(uint32_t pid) {
  std::string answer;
  try {
    answer = powershell(process_info_script(pid));
  } catch (const std::exception&) {
  }
  // After a failed query the answer is still empty, which parses to an empty path and an empty
  // command line.
  return parse_process_info(answer);
}

std::optional<Identity> identity(uint32_t pid) {
  if (pid == 0) return std::nullopt;
  // SYNCHRONIZE is needed for the wait below; the query right alone does not allow it.
  Handle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
  // An exited process can still be opened while someone holds a handle to it. A zero-length wait
  // that times out shows that it is still running.
  if (!h || WaitForSingleObject(h.get(), 0) != WAIT_TIMEOUT) return std::nullopt;
  std::vector<wchar_t> buf(32768);
  DWORD size = static_cast<DWORD>(buf.size());
  // On input size is the buffer's capacity in characters, on output the path length without the
  // terminator.
  if (!QueryFullProcessImageNameW(h.get(), 0, buf.data(), &size)) return std::nullopt;
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(h.get(), &created, &exited, &kernel, &user)) return std::nullopt;
  // Windows reuses pids, so the creation time is kept with the path to tell a later process with
  // the same number apart.
  return Identity{wide::to_utf8_lossy(std::wstring_view(buf.data(), size)),
                  (uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime};
}

uint32_t current_pid() {
  return static_cast<uint32_t>(GetCurrentProcessId());
}

std::optional<uint64_t> start_unix_seconds(const Identity& id) {
  // FILETIME counts 100 ns steps since 1601-01-01; 11644473600 s lie between that and 1970.
  constexpr uint64_t kEpochGap = 11'644'473'600ull;
  // For example, 133444736000000000 steps are 13344473600 s, and subtracting the gap gives Unix
  // time 1700000000.
  const uint64_t seconds = id.start_time / 10'000'000ull;
  // The subtraction is unsigned, so a time before 1970 would wrap to a huge value.
  if (seconds < kEpochGap) return std::nullopt;
  return seconds - kEpochGap;
}

// Starts a program that outlives the call, with both outputs going to a log file that is emptied
// first, and returns its pid without waiting.
uint32_t spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                        const std::filesystem::path& working_dir, const Environment& env,
                        const std::filesystem::path& log_file) {
  if (log_file.has_parent_path()) os::create_dirs(log_file.parent_path(), /*user_only=*/true);
  Handle log_out =
      with_context("创建日志文件失败：" + wide::to_utf8_lossy(log_file.wstring()), [&] {
        Handle h(reinterpret_cast<HANDLE>(os::open_no_follow(log_file, os::WriteOpen::truncate)));
        // Handed to the child through its handle list, which takes inheritable handles only.
        if (!SetHandleInformation(h.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
          throw last_error();
        }
        return h;
      });
  HANDLE copy = nullptr;
  // The duplicate refers to the same open file and shares its write position, so standard output
  // and standard error follow each other in the log instead of overwriting one another.
  if (!DuplicateHandle(GetCurrentProcess(), log_out.get(), GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    throw last_error();
  }
  Handle log_err(copy);

  const std::string program_text = wide::to_utf8_lossy(program.wstring());
  try {
    Handle in = open_null(GENERIC_READ);
    // Declared outside the branch that fills it, because the start record only points to it and it
    // must last until the child is started.
    std::vector<wchar_t> block;
    Start s;
    s.application = program.wstring();
    s.command_line = windows_command_line(program_text, args);
    s.in = in.get();
    s.out = log_out.get();
    s.err = log_err.get();
    s.flags = kDetachedFlags;
    // Kept in a named variable because working_dir points into its buffer.
    const std::wstring folder = working_dir.wstring();
    s.working_dir = folder.empty() ? nullptr : folder.c_str();
    if (!env.empty()) {
      block = environment_block(env);
      s.environment = &block;
    }
    // This process's own standard handles stay out of every later child, for good.
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
      const HANDLE h = GetStdHandle(which);
      if (h != nullptr && h != INVALID_HANDLE_VALUE)
        SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    }
    const PROCESS_INFORMATION pi = start(s);
    // Closing these handles does not stop the child; it only gives up our references to it.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return pi.dwProcessId;
  } catch (const Error& e) {
    throw e.context("启动失败：" + program_text);
  }
}

void start_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
  Start s;
  s.application = program.wstring();
  s.command_line = windows_command_line(wide::to_utf8_lossy(s.application), args);
  // These handles must stay alive until start returns, since the start record holds only their raw
  // values.
  Handle in = inheritable_std(STD_INPUT_HANDLE);
  Handle out = inheritable_std(STD_OUTPUT_HANDLE);
  Handle err = inheritable_std(STD_ERROR_HANDLE);
  s.in = in.get();
  s.out = out.get();
  s.err = err.get();
  const PROCESS_INFORMATION pi = start(s);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

void open_https_url(const std::string& url) {
  if (url.rfind("https://", 0) != 0) throw Error("只打开 https 地址");
  start_program(system_dir() + L"\\rundll32.exe", {"url.dll,FileProtocolHandler", url});
}

uint16_t find_free_port(uint16_t start_port) {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 0;
  // 0 is both "none" and, for a start of 0, the answer: binding port 0 always succeeds.
  uint16_t found = 0;
  // The counter is wider than a port, so it can step past 65535 instead of wrapping to 0.
  for (uint32_t p = start_port; p < port_search_end(start_port); ++p) {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) continue;
    // Bound as the servers that will take the port bind theirs: then it is busy exactly when
    // their bind would fail.
    os::set_listener_options(static_cast<std::uintptr_t>(s));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(p));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok =
        bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(s, 128) == 0;
    // The probe socket is closed before returning, so the result is not a reservation and the
    // caller's own bind can still fail.
    closesocket(s);
    if (ok) {
      found = static_cast<uint16_t>(p);
      break;
    }
  }
  WSACleanup();
  return found;
}

// Ends a process and its descendants through taskkill and waits for the result, throwing if
// taskkill cannot be started, overruns its limit or reports failure.
void kill_tree(uint32_t pid) {
  Start s;
  s.application = system_dir() + L"\\taskkill.exe";
  s.command_line = windows_command_line(wide::to_utf8_lossy(s.application),
                                        {"/PID", std::to_string(pid), "/T", "/F"});
  Handle in = inheritable_std(STD_INPUT_HANDLE);
  Handle out = open_null(GENERIC_WRITE);
  Handle err = open_null(GENERIC_WRITE);
  s.in = in.get();
  s.out = out.get();
  s.err = err.get();
  s.flags = kNoWindow;
  const PROCESS_INFORMATION pi = start(s);
  Handle process(pi.hProcess), thread(pi.hThread);
  thread.reset();
  if (WaitForSingleObject(process.get(), static_cast<DWORD>(kKillTimeout.count())) !=
      WAIT_OBJECT_0) {
    // This ends taskkill itself, not the target, which may or may not be gone when the error is
    // thrown.
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), 5000);
    throw Error(timeout_text("taskkill", kKillTimeout));
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) code = 1;
  // A target that has already exited also lands here, so callers that only want it gone must allow
  // for this error.
  if (code != 0) {
    throw Error("taskkill 返回 " + exit_status_text(code) + "（进程 " + std::to_string(pid) +
                " 可能已退出）");
  }
}

}  // namespace pxk::process
