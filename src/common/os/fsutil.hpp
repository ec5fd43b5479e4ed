#pragma once
// File-system helpers for the files that matter (state.json, settings.json, arena.json,
// daemon.json, a plan, conversation files): one bounded whole-file reader, atomic replacement,
// kept copies of unreadable files and user-only folders. Load-modify-save passes hold a
// os::FileLock (file_lock.hpp); the data home's folders follow private_dir.hpp.
//
// Errors are pxk::Error. The readers throw the platform's wording of the system error, e.g.
// "No such file or directory (os error 2)", without context (read_text_file adds "读取 {path}");
// the writers name their file ("写入 {path}") over it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/os/system_error.hpp"

namespace pxk::os {

// No file pxk reads whole comes near this size; a bigger one is refused rather than read.
inline constexpr std::uint64_t kMaxReadBytes = 16u << 20;

// The whole file as bytes. It must be a regular file (a link to one is followed) of at most
// `max_bytes` bytes: a FIFO, a device or a folder throws "不是普通文件" without being waited
// for, a bigger file "文件超过 {max_bytes} 字节"; other failures throw the system error.
std::string read_file(const std::filesystem::path& path, std::uint64_t max_bytes = kMaxReadBytes);

// As read_file, for callers to whom an unreadable file is only a missing fact (/proc and sysfs
// entries, a stale record): none instead of the error. Never throws.
std::optional<std::string> try_read_file(const std::filesystem::path& path,
                                         std::uint64_t max_bytes = kMaxReadBytes);

// True when `path` names a regular file (a link to one is followed); false on any error.
bool is_file(const std::filesystem::path& path);

// read_file as UTF-8 text; also throws "stream did not contain valid UTF-8".
std::string read_utf8(const std::filesystem::path& path, std::uint64_t max_bytes = kMaxReadBytes);

// read_utf8 with its failure under "读取 {path}" (the path given as UTF-8 text, or as a path).
std::string read_text_file(const std::string& path);
std::string read_text_file(const std::filesystem::path& path);

// Creates `dir` with every missing parent; an existing folder is no error. With `user_only`, the
// folders created here are accessible to the user alone (0700 on POSIX).
void create_dirs(const std::filesystem::path& dir, bool user_only = false);

struct WriteOptions {
  bool user_only = false;  // the file is readable and writable by the user alone (0600 on POSIX)
};

// Replaces `target` with `bytes` so that readers see either the old or the new file, never a
// mix: the bytes go to a uniquely named temporary file in the same folder (".{name}.tmp-{pid}-…"),
// which is flushed to disk and then renamed over the target. On any failure the temporary file is
// removed, `target` is left as it was, and "写入 {target}" is thrown over the system error. The
// folder must exist. After a success, temporary files of `target` that a writer which no longer
// runs left behind (it was killed mid-write) are removed.
void write_atomic(const std::filesystem::path& target, std::string_view bytes,
                  WriteOptions options = {});

// Writes `bytes` to `target` only if nothing is there (never replacing anything, not following
// a link); false when something is. A failure removes what was written and throws
// "写入 {target}" over the system error.
bool write_new(const std::filesystem::path& target, std::string_view bytes,
               WriteOptions options = {});

// Keeps `bytes`, the content of `file` that could not be used, beside it without ever replacing
// an earlier copy: in "{file}.bad", or when that holds something else in "{file}.bad.2",
// "{file}.bad.3" …. A copy that already holds exactly these bytes is reused. Returns the copy's
// path; throws as write_new.
std::filesystem::path keep_bad_copy(const std::filesystem::path& file, std::string_view bytes);

// Test seam: the steps of write_atomic. A hook that throws makes that step fail as if the system
// call had; write_atomic then cleans up exactly as for a real failure. Unset (the default) in the
// program; tests set it around one call and reset it with nullptr.
enum class WriteStep { create_temp, write, sync, rename };
using FaultHook = std::function<void(WriteStep)>;
void set_fault_hook(FaultHook hook);

}  // namespace pxk::os
