#include "common/os/fsutil.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <system_error>

#include "common/error.hpp"
#include "common/path_text.hpp"
#include "common/text.hpp"

namespace pxk::os {

namespace fs = std::filesystem;

namespace {

std::mutex hook_mutex;
FaultHook hook;

// ".{name}.tmp-": the start of every temporary file name of `target`.
fs::path temp_prefix(const fs::path& target) {
  fs::path name = ".";
  name += target.filename();
  name += ".tmp-";
  return name;
}

// The writer's process id at the start of `rest` (what follows the prefix), or none.
std::optional<uint32_t> writer_pid(std::string_view rest) {
  uint64_t pid = 0;
  size_t digits = 0;
  for (; digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9'; ++digits) {
    pid = pid * 10 + static_cast<uint64_t>(rest[digits] - '0');
    if (pid > UINT32_MAX) return std::nullopt;
  }
  if (digits == 0 || digits >= rest.size() || rest[digits] != '-') return std::nullopt;
  return static_cast<uint32_t>(pid);
}

}  // namespace

void set_fault_hook(FaultHook h) {
  std::lock_guard lock(hook_mutex);
  hook = std::move(h);
}

namespace detail {

// Per platform: this process's id, and whether no process `pid` runs any more (one that cannot
// be asked about counts as running). The os layer stands below the process helpers, so it asks
// the system itself.
uint32_t own_pid();
bool process_gone(uint32_t pid);

// Called by the platform sources before each step of write_atomic.
void fault_point(WriteStep step) {
  FaultHook h;
  {
    std::lock_guard lock(hook_mutex);
    h = hook;
  }
  if (h) h(step);
}

// A fresh temporary file name for `target`, in its folder: the prefix, this process's id, a
// counter and a clock reading.
fs::path temp_path(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  fs::path name = temp_prefix(target);
  name += std::to_string(own_pid()) + "-" + std::to_string(counter.fetch_add(1)) +
          "-" + std::to_string(static_cast<unsigned long long>(now) % 1000000007ULL);
  return target.has_parent_path() ? target.parent_path() / name : name;
}

// Removes the temporary files of `target` whose writer no longer runs. A writer of this process
// may be busy with its own, so those are left alone; so is anything that cannot be examined.
void remove_stale_temps(const fs::path& target) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string prefix = path_text(temp_prefix(target));
  const uint32_t self = own_pid();
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = path_text(it->path().filename());
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const auto pid = writer_pid(std::string_view(name).substr(prefix.size()));
    if (!pid || *pid == self || !process_gone(*pid)) continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}

}  // namespace detail

std::optional<std::string> try_read_file(const fs::path& path, std::uint64_t max_bytes) {
  try {
    return read_file(path, max_bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string read_utf8(const fs::path& path, std::uint64_t max_bytes) {
  std::string bytes = read_file(path, max_bytes);
  if (!text::is_valid_utf8(bytes)) throw Error("stream did not contain valid UTF-8");
  return bytes;
}

std::string read_text_file(const fs::path& path) {
  return with_context("读取 " + path_text(path), [&] { return read_utf8(path); });
}

std::string read_text_file(const std::string& path) {
  return with_context("读取 " + path, [&] { return read_utf8(path_from_utf8(path)); });
}

fs::path keep_bad_copy(const fs::path& file, std::string_view bytes) {
  constexpr int kMostCopies = 1000;
  for (int n = 1; n <= kMostCopies; ++n) {
    fs::path copy = file;
    copy += n == 1 ? std::string(".bad") : ".bad." + std::to_string(n);
    if (write_new(copy, bytes, {.user_only = true})) return copy;
    try {
      if (read_file(copy) == bytes) return copy;
    } catch (const Error&) {
      // Something else stands there: leave it and take the next name.
    }
  }
  fs::path last = file;
  last += ".bad." + std::to_string(kMostCopies);
  throw Error("写入 " + path_text(last), "文件已存在");
}

}  // namespace pxk::os
