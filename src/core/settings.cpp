#include "core/settings.hpp"

#include <system_error>

#include "common/error.hpp"
#include "common/os/fsutil.hpp"
#include "common/path_text.hpp"
#include "common/text.hpp"
#include "core/paths.hpp"

namespace pxk {

namespace fs = std::filesystem;
using json::defaulted;
using json::optional;
using json::required;

const json::Schema<AgentLlm>& AgentLlm::json_schema() {
  static const json::Schema<AgentLlm> s("AgentLlm", {
                                                        required("base_url", &AgentLlm::base_url),
                                                        defaulted("api_key", &AgentLlm::api_key),
                                                        required("model", &AgentLlm::model),
                                                    });
  return s;
}

const json::Schema<Settings>& Settings::json_schema() {
  static const json::Schema<Settings> s("Settings",
                                        {
                                            defaulted("language", &Settings::language),
                                            optional("agent_llm", &Settings::agent_llm),
                                            defaulted("arena_notes", &Settings::arena_notes,
                                                      json::Write::unless_empty),
                                        });
  return s;
}

namespace {

fs::path settings_path(const fs::path& home) {
  return home / "settings.json";
}

// The settings in `text`; none when it does not parse.
std::optional<Settings> parse_settings(const std::string& text) {
  try {
    return json::read<Settings>(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The settings in the file; none when it is missing, unreadable or does not parse.
std::optional<Settings> read_settings(const fs::path& path) {
  try {
    return parse_settings(os::read_utf8(path));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

Settings Settings::load(const Config& config) {
  return read_settings(settings_path(paths::home_dir(config))).value_or(Settings{});
}

std::string Settings::to_pretty() const {
  return json::pretty(json::to_ordered_json(*this));
}

void Settings::save(const Config& config, const Settings& settings) {
  const fs::path path = settings_path(paths::ensure_home(config));
  std::error_code ec;
  if (fs::exists(fs::symlink_status(path, ec))) {
    // What the user may still want is copied aside before it is replaced; a file that cannot
    // even be read (not a regular file, too big) cannot be kept, so it is not replaced either.
    const std::string bytes =
        with_context("读取 " + path_text(path), [&] { return os::read_file(path); });
    if (!text::is_valid_utf8(bytes) || !parse_settings(bytes)) os::keep_bad_copy(path, bytes);
  }
  os::write_atomic(path, settings.to_pretty(), {.user_only = true});
}

namespace settings {

std::string language(const Config& config) {
  return Settings::load(config).reply_language();
}

std::string key_hint(std::string_view key) {
  const std::string valid = text::lossy_utf8(key);
  const std::string_view trimmed = text::trim(valid);
  if (trimmed.empty()) return "";
  // Step back over at most four characters (UTF-8 continuation bytes belong to their lead).
  size_t start = trimmed.size();
  for (int chars = 0; chars < 4 && start > 0; ++chars) {
    do {
      --start;
    } while (start > 0 && (static_cast<unsigned char>(trimmed[start]) & 0xC0) == 0x80);
  }
  return "…" + std::string(trimmed.substr(start));
}

}  // namespace settings
}  // namespace pxk
