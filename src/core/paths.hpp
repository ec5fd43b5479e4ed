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

// Creates the home and its missing parents (user-only) and returns it. When the home is the
// temporary-folder fallback, it must also be a real folder owned by the user (see
// os::ensure_private_dir). Throws the file-system error without context.
std::filesystem::path ensure_home(const Config& config);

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
