/*
 * Fills a Config from the environment in one pass. Order matters in one place: the built-in hosts
 * are set first, then overridden, and only then does the agent address fall back on them.
 */
#include "core/context.hpp"

#include "common/env.hpp"
#include "common/path_text.hpp"
#include "common/text.hpp"

namespace pxk {
namespace {

// A host setting: the variable when set and not empty, else the built-in value.
void override_from(const char* variable, std::string& value) {
  if (auto v = env::get_nonempty(variable)) value = std::move(*v);
}

// The trimmed value of `variable`, when it is set and not blank.
std::optional<std::string> trimmed(const char* variable) {
  // The optional has to stay alive while the trimmed view points into its text; the return makes a
  // copy of its own.
  const std::optional<std::string> v = env::get(variable);
  if (!v) return std::nullopt;
  const std::string_view t = text::trim(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The fallback from USERPROFILE to HOME depends on the variable being unset, not on its being
// empty. With only HOME=/home/u set, the result is /home/u/.config/pexara-arena/arena.json.
std::filesystem::path arena_creds_path() {
  if (auto dir = env::get("PEXARA_ARENA_CONFIG_DIR")) return path_from_utf8(*dir) / "arena.json";
  std::optional<std::string> home = env::get("USERPROFILE");
  if (!home) home = env::get("HOME");
  const std::filesystem::path base = home ? path_from_utf8(*home) : std::filesystem::path(".");
  return base / ".config" / "pexara-arena" / "arena.json";
}

}  // namespace

Config Config::from_environment() {
  Config c;
  c.data_home = data_home::locate();

  c.hosts = Hosts::built_in();
  override_from("PXK_HF_HOST", c.hosts.hugging_face);
  override_from("PXK_HF_MIRROR_HOST", c.hosts.hf_mirror);
  override_from("PXK_MODELSCOPE_HOST", c.hosts.modelscope_web);
  override_from("PXK_MODELSCOPE_FILE_HOST", c.hosts.modelscope_files);
  override_from("PXK_RELEASE_HOST", c.hosts.release);
  override_from("PXK_ARENA_ORIGIN", c.hosts.arena_origin);
  override_from("PXK_ARENA_AGENT_URL", c.hosts.arena_agent_url);

  c.net.ca_bundle = env::get_nonempty("PXK_CA_BUNDLE");
  // Unset variables get no entry in the map, so its readers can tell them from set ones.
  for (const char* name : net::kProxyVariables) {
    if (auto v = env::get(name)) c.net.proxy_variables.emplace(name, std::move(*v));
  }

  // Has to follow the host overrides, since PXK_ARENA_AGENT_URL may have replaced the fallback.
  // The loop tests for empty before back(), so a value of only slashes ends as "".
  c.agent_url = env::get("PEXARA_ARENA_AGENT_URL").value_or(c.hosts.arena_agent_url);
  while (!c.agent_url.empty() && c.agent_url.back() == '/') c.agent_url.pop_back();
  c.arena_token = trimmed("PEXARA_ARENA_TOKEN");
  c.creds_path = arena_creds_path();
  c.rc_key = trimmed("PXK_RC_KEY");

  c.user_name = env::get("USERNAME");
  if (!c.user_name) c.user_name = env::get("USER");

  c.qrx_path = env::get_nonempty("QRX_PATH");
  c.tool_search_path = env::get("PATH").value_or("");
  return c;
}

}  // namespace pxk
