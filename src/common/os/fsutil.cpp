/*
 * Holds the platform-neutral part of the file helpers: temporary names and their sweeping, thin
 * readers over the platform's read_file, and kept copies of bad files. The platform writers call
 * back into detail: fault_point ahead of each step, temp_path for each attempt to create a file,
 * and remove_stale_temps once the rename has succeeded. State shared between threads is the hook
 * under its mutex and the atomic counter in temp_path.
 */
#include "common/os/fsutil.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <system_error>

#include "common/error.hpp"
#include "common/os/fsutil_detail.hpp"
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
  // For "4242-7-123" this yields 4242. Without a dash or a number that fits 32 bits there is no
  // writer to ask about, and the sweep leaves the file alone.
  const size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::optional<uint64_t> pid = text::parse_decimal(rest.substr(0, dash), 0, UINT32_MAX);
  if (!pid) return std::nullopt;
  return static_cast<uint32_t>(*pid);
}

}  // namespace

void set_fault_hook(FaultHook h) {
  std::lock_guard lock(hook_mutex);
  hook = std::move(h);
}

namespace detail {

void fault_point(WriteStep step) {
  FaultHook h;
  {
    // Copying under the lock lets the hook run with the mutex released, so a hook that calls
    // set_fault_hook does not deadlock.
    std::lock_guard lock(hook_mutex);
    h = hook;
  }
  if (h) h(step);
}

fs::path temp_path(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  fs::path name = temp_prefix(target);
  // With process id 4242, the first name for "state.json" starts ".state.json.tmp-4242-0-". The
  // counter separates threads of one process; the clock part makes a clash with leftovers of an
  // earlier process with the same id unlikely.
  name += std::to_string(own_pid()) + "-" + std::to_string(counter.fetch_add(1)) +
          "-" + std::to_string(static_cast<unsigned long long>(now) % 1000000007ULL);
  return target.has_parent_path() ? target.parent_path() / name : name;
}

void remove_stale_temps(const fs::path& target) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string prefix = path_text(temp_prefix(target));
  const uint32_t self = own_pid();
  std::error_code ec;
  // Sweeping is best effort: a folder that cannot be listed ends the loop without an error.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = path_text(it->path().filename());
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const auto pid = writer_pid(std::string_view(name).substr(prefix.size()));
    // An id that now belongs to another running process counts as alive, so its file waits for a
    // later sweep.
    if (!pid || *pid == self || !process_gone(*pid)) continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}

}  // namespace detail

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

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
    // False means the name is taken, and only then is the content compared; a write failure leaves
    // the loop as an exception.
    if (write_new(copy, bytes, {.user_only = true})) return copy;
    try {
      if (read_file(copy) == bytes) return copy;
    } catch (const Error&) {
      // Something else stands there: leave it and take the next name.
    }
  }
  // Reached when all 1000 names hold something else; the error names the last one, ".bad.1000".
  fs::path last = file;
  last += ".bad." + std::to_string(kMostCopies);
  throw Error("写入 " + path_text(last), "文件已存在");
}

}  // namespace pxk::os
