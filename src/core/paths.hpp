#pragma once
// The data home and the fixed folders below it. The home is the configuration's (Config::data_home,
// located once by common/data_home.hpp); no folder function creates its folder.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"

namespace pxk::paths {

const std::filesystem::path& home_dir(const Config& config);

// An id from outside (a Pexara Arena session id, a plan step's id) as a file name: ASCII letters,
// digits and "-" stay, every other character (each non-ASCII character as one, whatever its
// length) becomes "_". The only way such an id becomes part of a path.
std::string file_safe_id(std::string_view id);

// The data home and the folders pxk makes in it (kOwnFolders, and any folder below them that a
// caller names) must be private folders (os::check_private_dir): real folders, not links, owned by
// the user and writable by no one else. Whoever writes there or starts a program from there checks
// it first through the functions below; a failing check throws "{path} 不是文件夹" for a file in
// place of a folder, "{path} 不是当前用户独占的文件夹" for any other refusal (or the file-system
// error when a folder cannot be examined).
inline constexpr const char* kOwnFolders[] = {
    "llamacpp",    "quillox",        "cache",     "logs",          "models",
    "models/gguf", "models/quillox", "step-logs", "conversations", "arena-sessions",
};

// Creates the home (user-only, with its missing parents) when missing, checks it as check_home
// does and returns it. Throws the refusal, "写入 {home}" over the system error when the home
// cannot be made, or the file-system error of its parents.
std::filesystem::path ensure_home(const Config& config);

// False when the home does not exist. Otherwise the home and those of kOwnFolders that exist must
// pass the check (else it throws), and the result is true.
bool check_home(const Config& config);

// Creates `dir` with its missing parents and returns it. For a folder at or below the home:
// ensure_home, then every folder from the home down to `dir` is created user-only where missing
// and checked. A folder elsewhere is only created (user-only).
std::filesystem::path ensure_folder(const Config& config, const std::filesystem::path& dir);

// Every folder from the home down to `dir` (which lies at or below it) exists and passes the check;
// throws otherwise. Creates nothing.
void check_folder(const Config& config, const std::filesystem::path& dir);

// <home>/quillox/<version>
std::filesystem::path quillox_dir(const Config& config, std::string_view version);
// <home>/llamacpp/<version>/<backend>
std::filesystem::path llamacpp_dir(const Config& config, std::string_view version,
                                   std::string_view backend);
std::filesystem::path quillox_models_dir(const Config& config);  // <home>/models/quillox
std::filesystem::path gguf_dir(const Config& config);            // <home>/models/gguf
std::filesystem::path logs_dir(const Config& config);            // <home>/logs
std::filesystem::path cache_dir(const Config& config);           // <home>/cache

// The program file name for `base`: "llama-server" → "llama-server.exe" on Windows, unchanged
// elsewhere.
std::string exe_name(std::string_view base);

// The newest "*.log" entry of <home>/logs by the listing's last-write time (ties: the one listed
// last), or none when there is none or the folder cannot be listed.
std::optional<std::filesystem::path> latest_log(const Config& config);

// The last `n` lines of the file, joined with "\n" (no final line feed); CR before LF is dropped
// and a final LF starts no empty line. Invalid UTF-8 is decoded lossily. Only the end of the file
// is read (at most kTailReadLimit bytes), so a huge log costs little; a file that cannot be read
// gives "".
inline constexpr size_t kTailReadLimit = 8u << 20;
std::string tail_lines(const std::filesystem::path& file, size_t n);

}  // namespace pxk::paths
