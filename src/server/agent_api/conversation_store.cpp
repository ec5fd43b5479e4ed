/*
 * Keeps conversations as one JSON file each, with a cache of Session copies in front. Loading asks
 * the cache first and fills it from the file; saving writes the file and then updates the cache;
 * deleting drops both. Ids become file names, so they are checked before a path is built from
 * them. The cache's methods take its lock themselves and hand out copies, so a caller changes its
 * copy and must save it.
 */
#include "server/agent_api/conversation_store.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/json/or_null.hpp"
#include "common/os/fsutil.hpp"
#include "common/text.hpp"
#include "core/paths.hpp"

namespace pxk::agent_api {

namespace fs = std::filesystem;
using server::Session;

namespace {

constexpr size_t kListLimit = 100;
constexpr size_t kTitleChars = 40;
constexpr std::string_view kExtension = ".json";

fs::path conversations_dir(const Config& config) {
  return paths::home_dir(config) / "conversations";
}

// The id is valid, so it names a file inside the folder.
fs::path conversation_file(const Config& config, std::string_view id) {
  return conversations_dir(config) / (std::string(id) + std::string(kExtension));
}

nlohmann::json conversation_list_entry(const Session& s) {
  return {
      {"forked_from", json::or_null(s.forked_from)},
      {"id", s.id},
      {"title", s.title},
      {"turns", s.turns.size()},
      {"updated", s.updated},
  };
}

}  // namespace

std::optional<Session> ConversationCache::get(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

void ConversationCache::put(Session session) {
  // Copied first, because the session itself is moved into the map below.
  std::string id = session.id;
  std::lock_guard lock(mutex_);
  sessions_.insert_or_assign(std::move(id), std::move(session));
}

void ConversationCache::erase(const std::string& id) {
  std::lock_guard lock(mutex_);
  sessions_.erase(id);
}

std::optional<Session> ConversationCache::find_first(
    const std::function<bool(const Session&)>& match) const {
  std::lock_guard lock(mutex_);
  // `match` runs with the lock held, so it must not call the cache itself.
  for (const auto& [id, session] : sessions_) {
    if (match(session)) return session;
  }
  return std::nullopt;
}

bool is_valid_conversation_id(std::string_view id) {
  // The shortest id accepted is the bare prefix, 3 characters. Letters, digits and hyphens leave
  // no dot or slash that could lead out of the folder.
  if (id.size() < 3 || id.size() > 63 || !id.starts_with("ag-")) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::optional<Session> load_conversation(const Config& config, ConversationCache& cache,
                                         std::string_view id) {
  if (!is_valid_conversation_id(id)) return std::nullopt;
  const std::string key(id);
  // A cached copy wins, so a file edited on disk goes unnoticed while its conversation is cached.
  if (auto cached = cache.get(key)) return cached;
  Session session;
  try {
    session = Session::deserialize(os::read_utf8(conversation_file(config, id)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // A file whose inner id differs from its name is refused, since `put` would cache it under that
  // other id.
  if (session.id != key) return std::nullopt;
  cache.put(session);
  return session;
}

void save_conversation(const Config& config, ConversationCache& cache, Session session) {
  if (!is_valid_conversation_id(session.id)) return;
  try {
    paths::ensure_home(config);
    os::create_dirs(conversations_dir(config), /*user_only=*/true);
    os::write_atomic(conversation_file(config, session.id), session.serialize(),
                     {.user_only = true});
  } catch (const std::exception&) {
    // The previous file stays; the conversation lives on in the cache.
  }
  cache.put(std::move(session));
}

nlohmann::json list_conversations(const Config& config, ConversationCache& cache) {
  std::vector<Session> found;
  std::error_code ec;
  fs::directory_iterator it(conversations_dir(config), ec);
  // A missing folder sets `ec`, which skips the loop and gives an empty list.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(kExtension)) continue;
    // "ag-7.json" has 9 characters; minus 5 for the extension, "ag-7" is left.
    const std::string_view id(name.data(), name.size() - kExtension.size());
    if (auto session = load_conversation(config, cache, id)) found.push_back(std::move(*session));
  }
  // Newest first; sorting before the limit below makes the list keep the 100 latest.
  std::stable_sort(found.begin(), found.end(),
                   [](const Session& a, const Session& b) { return a.updated > b.updated; });
  nlohmann::json list = nlohmann::json::array();
  for (size_t i = 0; i < found.size() && i < kListLimit; ++i) {
    list.push_back(conversation_list_entry(found[i]));
  }
  return list;
}

void delete_conversation(const Config& config, ConversationCache& cache, std::string_view id) {
  if (!is_valid_conversation_id(id)) return;
  // Without this, load_conversation would go on answering from the cache after the file is gone.
  cache.erase(std::string(id));
  std::error_code ec;
  fs::remove(conversation_file(config, id), ec);
}

// A message of 40 characters stays as it is; one of 41 becomes its first 40 plus the ellipsis.
std::string conversation_title(std::string_view first_message) {
  if (text::char_count(first_message) <= kTitleChars) return std::string(first_message);
  std::string title(text::cut_chars(first_message, kTitleChars));
  title += "…";
  return title;
}

}  // namespace pxk::agent_api
