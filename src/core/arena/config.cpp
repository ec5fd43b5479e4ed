/*
 * Judges agent addresses and finds the token that belongs to one. Both token overloads end in
 * token_for, where a configured token wins and the stored login is read only as the fallback.
 * Creds::save stamps the address into the record and Creds::load_for compares it, which ties a
 * stored token to the service it was issued for.
 */
#include "core/arena/config.hpp"

#include "common/error.hpp"
#include "common/os/fsutil.hpp"

namespace pxk::arena {

void check_agent_url(std::string_view url) {
  const auto local = [url](std::string_view prefix) {
    if (!url.starts_with(prefix)) return false;
    return url.size() == prefix.size() || url[prefix.size()] == ':' || url[prefix.size()] == '/';
  };
  if (url.starts_with("https://") || local("http://127.0.0.1") || local("http://localhost")) return;
  throw Error("PEXARA_ARENA_AGENT_URL 必须是 https（本机调试可用 http://127.0.0.1）");
}

std::string service_origin(std::string_view agent_url) {
  const size_t scheme = agent_url.find("://");
  if (scheme == std::string_view::npos) return std::string(agent_url);
  const size_t slash = agent_url.find('/', scheme + 3);
  if (slash == std::string_view::npos) return std::string(agent_url);
  return std::string(agent_url.substr(0, slash));
}

Creds Creds::load_for(const Config& config, std::string_view agent_url) {
  try {
    Creds creds = deserialize(os::read_utf8(config.creds_path));
    // A login saved for another address falls through to the empty record, so its token is not
    // sent to this service.
    if (creds.agent_url == agent_url) return creds;
  } catch (const std::exception&) {
    // Missing, unreadable or malformed: no credentials.
  }
  return {};
}

void Creds::save(const Config& config, Creds creds, std::string_view agent_url) {
  creds.agent_url = std::string(agent_url);
  os::create_dirs(config.creds_path.parent_path(), /*user_only=*/true);
  os::write_atomic(config.creds_path, creds.to_compact(), {.user_only = true});
}

namespace {

std::optional<std::string> token_for(const Config& config, std::string_view agent_url) {
  // A configured token is taken whatever the agent address is, and the credentials file is not
  // read at all.
  if (config.arena_token) return config.arena_token;
  Creds creds = Creds::load_for(config, agent_url);
  if (creds.token && !creds.token->empty()) return creds.token;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> token(const Config& config) {
  return token_for(config, config.agent_url);
}

std::optional<std::string> token(const ArenaClient& client) {
  return token_for(client.config(), client.agent_url());
}

std::string require_token(const ArenaClient& client) {
  if (auto t = token(client)) return *t;
  throw Error("还没有登录（pxk login，用 GitHub 登录 Pexara Arena）");
}

bool is_signed_in(const ArenaClient& client) {
  return token(client).has_value();
}

}  // namespace pxk::arena
