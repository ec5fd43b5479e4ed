/*
 * Does the reading, folder creation and writing through Win32 handles. Most handles sit in the
 * Handle class, so a throw on any path closes them. The writers flush and close before they report
 * success; write_atomic then moves its temporary file over the target, while write_new has written
 * to the target directly. Errors travel through the thread's last-error value, which is why it is
 * saved and restored around calls that could change it.
 */
#include <windows.h>

#include <algorithm>
#include <string>

#include "common/error.hpp"
#include "common/os/fsutil.hpp"
#include "common/os/fsutil_detail.hpp"
#include "common/os/open_failure_win32.hpp"
#include "common/path_text.hpp"

namespace pxk::os {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void throw_last_error() {
  throw Error(last_system_message());
}

// Sole owner of one handle, with INVALID_HANDLE_VALUE standing for none. Copying is disabled
// because two owners would close the same handle twice.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  void reset(HANDLE h) {
    close();
    h_ = h;
  }
  bool close() {
    // Closing again is harmless and reports success, so handlers and the destructor can call this
    // whatever happened before.
    if (!valid()) return true;
    BOOL ok = CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    return ok != 0;
  }

 private:
  HANDLE h_;
};

bool is_folder(const fs::path& p) {
  DWORD attributes = GetFileAttributesW(p.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void write_all(HANDLE h, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile takes a 32-bit count, so large content goes out in pieces of at most 1 GiB: 2.5
    // GiB takes at least three calls.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &wrote, nullptr)) throw_last_error();
    done += wrote;
  }
}

}  // namespace

namespace detail {

uint32_t own_pid() { return static_cast<uint32_t>(GetCurrentProcessId()); }

bool process_gone(uint32_t pid) {
  const HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  // Any other failure, such as access denied, leaves the process counted as running.
  if (!h) return GetLastError() == ERROR_INVALID_PARAMETER;  // no process has that id
  // An ended process can still be opened while someone holds a handle to it; its handle is then
  // signalled, which a wait of zero detects without blocking.
  const bool ended = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
}

}  // namespace detail

std::string read_file(const fs::path& path, std::uint64_t max_bytes) {
  // Sharing everything, deletion included, keeps this reader from blocking others that write,
  // rename or delete the file meanwhile.
  Handle h(CreateFileW(path.c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) throw detail::open_failure(path, GetLastError(), true);
  // A pipe, a console or another device is not read: it might never end.
  if (GetFileType(h.get()) != FILE_TYPE_DISK) throw Error(detail::kNotRegular);
  const auto too_big = [max_bytes] {
    return Error("文件超过 " + std::to_string(max_bytes) + " 字节");
  };
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h.get(), &size)) throw_last_error();
  if (static_cast<std::uint64_t>(size.QuadPart) > max_bytes) throw too_big();
  std::string out;
  // Only reserves memory; the loop reads to the end of the file, whatever its size was at this
  // point.
  out.reserve(static_cast<size_t>(size.QuadPart));
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h.get(), buffer, sizeof buffer, &got, nullptr)) throw_last_error();
    if (got == 0) break;
    if (out.size() + got > max_bytes) throw too_big();  // it grew while being read
    out.append(buffer, got);
  }
  return out;
}

// On Windows the data home lies in the user's own profile, whose access list already keeps other
// users out; the folders and files made here inherit it, so `user_only` needs no extra step.
void create_dirs(const fs::path& dir, bool user_only) {
  if (dir.empty() || is_folder(dir)) return;
  fs::path parent = dir.parent_path();
  // Missing parents come first, from the top down; a root such as "C:\" is its own parent, which
  // the comparison uses to stop.
  if (!parent.empty() && parent != dir) create_dirs(parent, user_only);
  if (!CreateDirectoryW(dir.c_str(), nullptr)) {
    DWORD e = GetLastError();
    if (e == ERROR_ALREADY_EXISTS && is_folder(dir)) return;
    // is_folder may have changed the last error, so it is put back for throw_last_error to report.
    SetLastError(e);
    throw_last_error();
  }
}

void write_atomic(const fs::path& target, std::string_view bytes, WriteOptions) {
  fs::path temp;
  Handle h(INVALID_HANDLE_VALUE);
  try {
    detail::fault_point(WriteStep::create_temp);
    for (int attempt = 0;; ++attempt) {
      temp = detail::temp_path(target);
      // Share mode 0 keeps others from opening the file while it is incomplete, and CREATE_NEW
      // refuses a name already in use.
      HANDLE raw = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
      if (raw != INVALID_HANDLE_VALUE) {
        h.reset(raw);
        break;
      }
      DWORD e = GetLastError();
      // A clash gets a fresh name, for at most 101 tries; other errors end the loop at once.
      if (e != ERROR_FILE_EXISTS || attempt >= 100) {
        // An empty temp tells the handler that there is no file of its own to delete.
        temp.clear();
        SetLastError(e);
        throw_last_error();
      }
    }

    detail::fault_point(WriteStep::write);
    write_all(h.get(), bytes);

    detail::fault_point(WriteStep::sync);
    if (!FlushFileBuffers(h.get())) throw_last_error();
    // The handle shares nothing, not even deletion, so the move below would fail while it is open.
    if (!h.close()) throw_last_error();

    detail::fault_point(WriteStep::rename);
    // Without MOVEFILE_REPLACE_EXISTING an existing target would make this fail.
    // MOVEFILE_WRITE_THROUGH holds the return until the move is on disk.
    if (!MoveFileExW(temp.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      throw_last_error();
    }
  } catch (...) {
    // Has to precede the deletion, which an open unshared handle would block.
    h.close();
    if (!temp.empty()) DeleteFileW(temp.c_str());
    try {
      throw;
    } catch (const Error& e) {
      throw e.context("写入 " + path_text(target));
    }
  }
  detail::remove_stale_temps(target);
}

bool write_new(const fs::path& target, std::string_view bytes, WriteOptions) {
  // CREATE_NEW fails on anything standing at `target`, a link included, and follows nothing.
  Handle h(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) {
    // Read at once, before another system call can replace it.
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) return false;
    throw Error("写入 " + path_text(target), system_message(static_cast<int>(e)));
  }
  try {
    write_all(h.get(), bytes);
    if (!FlushFileBuffers(h.get())) throw_last_error();
    // Closed inside the try so that a failure here also deletes the file; the handler's own close
    // then does nothing.
    if (!h.close()) throw_last_error();
  } catch (const Error& e) {
    h.close();
    DeleteFileW(target.c_str());
    throw e.context("写入 " + path_text(target));
  }
  return true;
}

}  // namespace pxk::os
