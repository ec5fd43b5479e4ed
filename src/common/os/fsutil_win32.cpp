#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "common/error.hpp"
#include "common/os/fsutil.hpp"
#include "common/wide_win32.hpp"

namespace pxk::os {
namespace detail {
void fault_point(WriteStep step);
}
namespace {

namespace fs = std::filesystem;

[[noreturn]] void throw_last_error() {
  throw Error(last_system_message());
}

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
    if (!valid()) return true;
    BOOL ok = CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    return ok != 0;
  }

 private:
  HANDLE h_;
};

std::wstring temp_suffix() {
  static std::atomic<unsigned> counter{0};
  return std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter.fetch_add(1)) +
         L"-" + std::to_wstring(GetTickCount64());
}

bool is_folder(const fs::path& p) {
  DWORD attributes = GetFileAttributesW(p.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::string read_file(const fs::path& path) {
  Handle h(CreateFileW(path.c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) throw_last_error();
  std::string out;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h.get(), buffer, sizeof buffer, &got, nullptr)) throw_last_error();
    if (got == 0) break;
    out.append(buffer, got);
  }
  return out;
}

// On Windows the data home lies in the user's own profile, whose access list already keeps other
// users out; the folders and files made here inherit it, so `user_only` needs no extra step.
void create_dirs(const fs::path& dir, bool user_only) {
  if (dir.empty() || is_folder(dir)) return;
  fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) create_dirs(parent, user_only);
  if (!CreateDirectoryW(dir.c_str(), nullptr)) {
    DWORD e = GetLastError();
    if (e == ERROR_ALREADY_EXISTS && is_folder(dir)) return;
    SetLastError(e);
    throw_last_error();
  }
}

// The temporary folder of a Windows user lies in that user's profile: nothing more to check.
void ensure_private_dir(const fs::path& dir) {
  create_dirs(dir, true);
}

void write_atomic(const fs::path& target, std::string_view bytes, WriteOptions) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(L".");
  const std::wstring base = L"." + target.filename().native() + L".tmp-";
  fs::path temp;
  Handle h(INVALID_HANDLE_VALUE);
  try {
    detail::fault_point(WriteStep::create_temp);
    for (int attempt = 0;; ++attempt) {
      temp = dir / (base + temp_suffix());
      HANDLE raw = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
      if (raw != INVALID_HANDLE_VALUE) {
        h.reset(raw);
        break;
      }
      DWORD e = GetLastError();
      if (e != ERROR_FILE_EXISTS || attempt >= 100) {
        temp.clear();
        SetLastError(e);
        throw_last_error();
      }
    }

    detail::fault_point(WriteStep::write);
    size_t done = 0;
    while (done < bytes.size()) {
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
      DWORD wrote = 0;
      if (!WriteFile(h.get(), bytes.data() + done, chunk, &wrote, nullptr)) throw_last_error();
      done += wrote;
    }

    detail::fault_point(WriteStep::sync);
    if (!FlushFileBuffers(h.get())) throw_last_error();
    if (!h.close()) throw_last_error();

    detail::fault_point(WriteStep::rename);
    if (!MoveFileExW(temp.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      throw_last_error();
    }
  } catch (...) {
    h.close();
    if (!temp.empty()) DeleteFileW(temp.c_str());
    throw;
  }
}

}  // namespace pxk::os
