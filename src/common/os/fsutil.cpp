#include "common/os/fsutil.hpp"

#include <mutex>

#include "common/error.hpp"
#include "common/path_text.hpp"
#include "common/text.hpp"

namespace pxk::os {
namespace {

std::mutex hook_mutex;
FaultHook hook;

}  // namespace

void set_fault_hook(FaultHook h) {
  std::lock_guard lock(hook_mutex);
  hook = std::move(h);
}

namespace detail {
// Called by the platform sources before each step of write_atomic.
void fault_point(WriteStep step) {
  FaultHook h;
  {
    std::lock_guard lock(hook_mutex);
    h = hook;
  }
  if (h) h(step);
}
}  // namespace detail

std::string read_utf8(const std::filesystem::path& path) {
  std::string bytes = read_file(path);
  if (!text::is_valid_utf8(bytes)) throw Error("stream did not contain valid UTF-8");
  return bytes;
}

std::string read_text_file(const std::string& path) {
  return with_context("读取 " + path, [&] { return read_utf8(path_from_utf8(path)); });
}

}  // namespace pxk::os
