#include "core/paths.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

#include "common/os/executable.hpp"
#include "common/os/fsutil.hpp"
#include "common/os/private_dir.hpp"
#include "common/path_text.hpp"
#include "common/text.hpp"

namespace pxk::paths {

namespace fs = std::filesystem;

const fs::path& home_dir(const Config& config) {
  return config.data_home.path;
}

fs::path ensure_home(const Config& config) {
  data_home::ensure(config.data_home);
  check_home(config);
  return config.data_home.path;
}

bool check_home(const Config& config) {
  const fs::path& home = home_dir(config);
  if (!os::check_private_dir(home)) return false;
  for (const char* folder : kOwnFolders) os::check_private_dir(home / folder);
  return true;
}

fs::path ensure_folder(const Config& config, const fs::path& dir) {
  if (!os::lies_within(home_dir(config), dir)) {
    os::create_dirs(dir, /*user_only=*/true);
    return dir;
  }
  ensure_home(config);
  os::ensure_private_dirs(home_dir(config), dir, /*create=*/true);
  return dir;
}

void check_folder(const Config& config, const fs::path& dir) {
  os::ensure_private_dirs(home_dir(config), dir, /*create=*/false);
}

fs::path quillox_dir(const Config& config, std::string_view version) {
  return home_dir(config) / "quillox" / path_from_utf8(version);
}

fs::path llamacpp_dir(const Config& config, std::string_view version, std::string_view backend) {
  return home_dir(config) / "llamacpp" / path_from_utf8(version) / path_from_utf8(backend);
}

fs::path quillox_models_dir(const Config& config) {
  return home_dir(config) / "models" / "quillox";
}
fs::path gguf_dir(const Config& config) {
  return home_dir(config) / "models" / "gguf";
}
fs::path logs_dir(const Config& config) {
  return home_dir(config) / "logs";
}
fs::path cache_dir(const Config& config) {
  return home_dir(config) / "cache";
}

std::string exe_name(std::string_view base) {
  return std::string(base) + std::string(os::executable_suffix());
}

namespace {

// The extension is the text after the last dot; a name whose only dot is its first character
// has none.
bool has_log_extension(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 &&
         name.compare(dot + 1, std::string::npos, "log") == 0;
}

}  // namespace

std::optional<fs::path> latest_log(const Config& config) {
  const fs::path dir = logs_dir(config);
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  fs::file_time_type best_time;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = path_text(it->path().filename());
    if (!has_log_extension(name)) continue;
    std::error_code time_ec;
    const fs::file_time_type t = it->last_write_time(time_ec);
    if (time_ec) continue;
    if (!best || t >= best_time) {
      best = dir / it->path().filename();
      best_time = t;
    }
  }
  return best;
}

std::string tail_lines(const fs::path& file, size_t n) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "";
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return "";

  // Read backwards in blocks until the buffer holds n + 1 line feeds (enough for n whole lines
  // whether or not the file ends in one), the start of the file, or the read limit.
  constexpr std::streamoff kBlock = 64 * 1024;
  const std::streamoff limit = static_cast<std::streamoff>(kTailReadLimit);
  std::vector<std::string> blocks;  // last block first
  std::streamoff start = size;
  size_t feeds = 0;
  while (start > 0 && feeds <= n && size - start < limit) {
    const std::streamoff step = std::min({kBlock, start, limit - (size - start)});
    start -= step;
    std::string block(static_cast<size_t>(step), '\0');
    in.seekg(start);
    if (!in.read(block.data(), step)) return "";
    feeds += static_cast<size_t>(std::count(block.begin(), block.end(), '\n'));
    blocks.push_back(std::move(block));
  }
  std::string buffer;
  buffer.reserve(static_cast<size_t>(size - start));
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) buffer += *it;
  std::string_view bytes(buffer);
  if (start > 0 && feeds > n) {
    // Started mid-file with enough lines: the first piece is part of a line whose beginning was
    // not read. (When the read limit stopped us first, that piece is kept: it is all there is.)
    bytes.remove_prefix(bytes.find('\n') + 1);
  }

  std::vector<std::string_view> lines;
  while (!bytes.empty()) {
    const size_t feed = bytes.find('\n');
    std::string_view line = bytes.substr(0, feed);
    if (feed != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos) break;
    bytes.remove_prefix(feed + 1);
  }
  const size_t first = lines.size() > n ? lines.size() - n : 0;
  std::string out;
  for (size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  // Line feeds are ASCII, so splitting before decoding gives the same lines as decoding first.
  return text::lossy_utf8(out);
}

std::string file_safe_id(std::string_view id) {
  std::string out;
  bool in_character = false;  // inside a multi-byte character whose "_" is written
  for (const char byte : id) {
    const unsigned char c = static_cast<unsigned char>(byte);
    const bool continuation = (c & 0xC0) == 0x80;
    if (continuation && in_character) continue;
    in_character = c >= 0xC0 || (continuation && in_character);
    const bool kept =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    out += kept ? byte : '_';
  }
  return out;
}

}  // namespace pxk::paths
