#pragma once
// Which Pexara Arena address the program talks to, and the login stored for it in `arena.json`.
// The address and the file's place are the configuration's (Config::agent_url, creds_path).
// Nothing here touches the network, and the credentials file is read again on every call, so a
// login made by another process is seen at once.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/arena/client.hpp"
#include "core/arena/creds.hpp"
#include "core/context.hpp"

namespace pxk::arena {

// Accepts an agent URL only when it begins with "https://", or with "http://127.0.0.1" or
// "http://localhost" followed by its end, ":" or "/" (byte for byte, case-sensitive). Throws
// "PEXARA_ARENA_AGENT_URL 必须是 https（本机调试可用 http://127.0.0.1）" otherwise.
void check_agent_url(std::string_view url);

// Scheme and host of the agent URL: everything before the first "/" after the first "://", or
// the whole URL when either is missing.
std::string service_origin(std::string_view agent_url);

// The login token for the configured agent URL: PEXARA_ARENA_TOKEN trimmed, when not blank
// (Config::arena_token); else the stored token for Config::agent_url, as stored, when not empty;
// else none. Never fails.
std::optional<std::string> token(const Config& config);

// As token(), for the client's agent URL.
std::optional<std::string> token(const ArenaClient& client);

// As token(client); throws "还没有登录（pxk login，用 GitHub 登录 Pexara
// Arena）" when there is none.
std::string require_token(const ArenaClient& client);

// True exactly when require_token finds a token. No network.
bool is_signed_in(const ArenaClient& client);

}  // namespace pxk::arena
