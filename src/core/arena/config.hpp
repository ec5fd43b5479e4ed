#pragma once
// Which Pexara Arena address the program talks to, and the login stored for it in `arena.json`.
// Nothing here touches the network, and nothing is cached: every call reads the environment and
// the credentials file again, so a login made by another process is seen at once.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/arena/creds.hpp"

namespace pxk::arena {

// The A2A endpoint: PEXARA_ARENA_AGENT_URL when set (unchanged, even when empty), else the
// built-in endpoint; every trailing "/" removed. May be empty.
std::string agent_url();

// Accepts an agent URL only when it begins with "https://", or with "http://127.0.0.1" or
// "http://localhost" followed by its end, ":" or "/" (byte for byte, case-sensitive). Throws
// "PEXARA_ARENA_AGENT_URL 必须是 https（本机调试可用 http://127.0.0.1）" otherwise.
void check_agent_url(std::string_view url);

// Scheme and host of the agent URL: everything before the first "/" after the first "://", or
// the whole URL when either is missing.
std::string service_origin(std::string_view agent_url);

// Where `arena.json` lives: PEXARA_ARENA_CONFIG_DIR when set (empty: the working folder), else
// .config/pexara-arena under USERPROFILE, else HOME, else ".". The data home plays no part.
std::filesystem::path creds_path();

// The login token for the default agent URL: PEXARA_ARENA_TOKEN trimmed, when not blank; else
// the stored token for agent_url(), as stored, when not empty; else none. Never fails.
std::optional<std::string> token();

// As token(), for the given agent URL; throws "还没有登录（pxk login，用 GitHub 登录 Pexara
// Arena）" when there is none.
std::string require_token(std::string_view agent_url);

// True exactly when require_token finds a token. No network.
bool is_signed_in(std::string_view agent_url);

}  // namespace pxk::arena
