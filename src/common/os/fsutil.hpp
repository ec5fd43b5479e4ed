#pragma once
// File-system helpers for the files that matter (state.json, settings.json, arena.json,
// daemon.json, conversation files): whole-file reads without added context, atomic replacement
// and user-only folders. Load-modify-save passes hold a os::FileLock (file_lock.hpp).
//
// Errors are pxk::Error whose message is the platform's wording of the system error, e.g.
// "No such file or directory (os error 2)"; callers add their own context where they have one.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/os/system_error.hpp"

namespace pxk::os {

// The whole file as bytes. Throws the system error when it cannot be opened or read.
std::string read_file(const std::filesystem::path& path);

// The whole file as UTF-8 text. Throws the system error, or "stream did not contain valid UTF-8".
std::string read_utf8(const std::filesystem::path& path);

// read_utf8 of the file named by the UTF-8 text `path`, its failure under "读取 {path}".
std::string read_text_file(const std::string& path);

// Creates `dir` with every missing parent; an existing folder is no error. With `user_only`, the
// folders created here are accessible to the user alone (0700 on POSIX).
void create_dirs(const std::filesystem::path& dir, bool user_only = false);

// For a folder in a place other users can write to (the temporary folder): creates it user-only
// when missing, then requires a real folder (not a link) owned by the current user, and removes
// any group or other access from it. Throws "{path} 不是当前用户独占的文件夹" otherwise.
void ensure_private_dir(const std::filesystem::path& dir);

struct WriteOptions {
  bool user_only = false;  // the file is readable and writable by the user alone (0600 on POSIX)
};

// Replaces `target` with `bytes` so that readers see either the old or the new file, never a
// mix: the bytes go to a uniquely named temporary file in the same folder, which is flushed to
// disk and then renamed over the target. On any failure the temporary file is removed, `target`
// is left as it was, and the system error is thrown. The folder must exist.
void write_atomic(const std::filesystem::path& target, std::string_view bytes,
                  WriteOptions options = {});

// Test seam: the steps of write_atomic. A hook that throws makes that step fail as if the system
// call had; write_atomic then cleans up exactly as for a real failure. Unset (the default) in the
// program; tests set it around one call and reset it with nullptr.
enum class WriteStep { create_temp, write, sync, rename };
using FaultHook = std::function<void(WriteStep)>;
void set_fault_hook(FaultHook hook);

}  // namespace pxk::os
