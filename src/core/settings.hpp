#pragma once
// The user's own settings, `settings.json` in the data home: the reply language, optionally the
// user's own OpenAI-compatible chat model, and notes sent to Pexara Arena with every action.
// Loaded afresh on every use; nothing is cached.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json/record.hpp"
#include "core/context.hpp"

namespace pxk {

struct AgentLlm {
  std::string base_url;
  std::string api_key;  // empty: none
  std::string model;

  static const json::Schema<AgentLlm>& json_schema();
  bool operator==(const AgentLlm&) const = default;
};

struct Settings {
  std::string language;  // "en" or "zh"; anything else reads as Chinese
  std::optional<AgentLlm> agent_llm;
  std::string arena_notes;

  static const json::Schema<Settings>& json_schema();

  // The file's settings, or the defaults when it is missing or does not read. Never fails.
  static Settings load(const Config& config);
  // Replaces settings.json (creating the home) atomically and user-only. When the present file
  // does not read as settings, it is first copied aside (os::keep_bad_copy: `settings.json.bad`,
  // never replacing an earlier copy), so a save never destroys what the user may still want; one
  // that cannot be read at all is not replaced ("读取 {path}" over the cause). Throws "写入 {path}"
  // over the file-system error; the old file is then unchanged.
  static void save(const Config& config, const Settings& settings);

  // Pretty form, two-space indent, no final line feed: `language` always, `agent_llm` (all three
  // keys) only when present, `arena_notes` only when not empty.
  std::string to_pretty() const;

  // "en" when the stored language is exactly "en", else "zh".
  std::string reply_language() const { return language == "en" ? "en" : "zh"; }

  bool operator==(const Settings&) const = default;
};

namespace settings {

// "en" when the stored language is exactly "en", else "zh".
std::string language(const Config& config);

// "…" and the last four characters of the trimmed key ("" for a blank key).
std::string key_hint(std::string_view key);

}  // namespace settings
}  // namespace pxk
