/*
 * Keeps conversations in files behind a cache in the shared state. An id given by a caller is
 * tested before it is joined into a path. Loading takes the cached copy, or else reads, checks and
 * caches the file; saving tries the file first and then replaces the cached copy even if the write
 * failed. Listing sends each file name through the same loading, so it fills the cache too. The
 * cache lock covers the map access alone, not the file work.
 */
#include "server/conversations/conversation_store.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/json/or_null.hpp"
#include "common/os/fsutil.hpp"
#include "common/path_text.hpp"
#include "common/text.hpp"
#include "core/paths.hpp"
#include "core/random.hpp"
#include "core/state.hpp"

namespace pxk::server::conversations {

namespace fs = std::filesystem;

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
      {"forked_from", pxk::json::or_null(s.forked_from)},
      {"id", s.id},
      {"title", s.title},
      {"turns", s.turns.size()},
      {"updated", s.updated},
  };
}

}  // namespace

// The allowed characters include no dot, slash, backslash or colon, so an id cannot name a parent
// folder or a drive. The prefix alone, "ag-", is three bytes long and passes.
bool is_valid_conversation_id(std::string_view id) {
  if (id.size() < 3 || id.size() > 63 || !id.starts_with("ag-")) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::optional<Session> load_conversation(AppState& state, std::string_view id) {
  if (!is_valid_conversation_id(id)) return std::nullopt;
  const std::string key(id);
  auto cached = state.conversations.with([&](auto& sessions) -> std::optional<Session> {
    const auto it = sessions.find(key);
    if (it == sessions.end()) return std::nullopt;
    return it->second;
  });
  if (cached) return cached;
  Session session;
  try {
    session = Session::deserialize(
        os::read_utf8(conversation_file(state.context.config(), id), state.max_conversation_bytes));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Windows file names ignore letter case, so an id that differs only in case can open the same
  // file; this test keeps one conversation from being cached under two keys.
  if (session.id != key) return std::nullopt;
  state.conversations.with([&](auto& sessions) { sessions.insert_or_assign(key, session); });
  return session;
}

void save_conversation(AppState& state, Session session) {
  if (!is_valid_conversation_id(session.id)) return;
  try {
    const std::string text = session.serialize();
    // A file that would not be read back would lose the whole conversation at the next start:
    // the previous file is kept instead.
    if (text.size() <= state.max_conversation_bytes) {
      paths::ensure_folder(state.context.config(), conversations_dir(state.context.config()));
      os::write_atomic(conversation_file(state.context.config(), session.id), text,
                       {.user_only = true});
    }
  } catch (const std::exception&) {
    // The previous file stays; the conversation lives on in the cache.
  }
  state.conversations.with([&](auto& sessions) {
    // Copied out first, since the session that holds the id is moved by the same call.
    std::string id = session.id;
    sessions.insert_or_assign(std::move(id), std::move(session));
  });
}

nlohmann::json list_conversations(AppState& state) {
  std::vector<std::pair<uint64_t, nlohmann::json>> found;  // updated, entry
  std::error_code ec;
  fs::directory_iterator it(conversations_dir(state.context.config()), ec);
  // An error ends the loop without throwing, so a listing that breaks off partway still gives the
  // entries found until then.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = path_text(it->path().filename());
    if (!name.ends_with(kExtension)) continue;
    // Cuts the extension: "ag-1-ab.json" gives "ag-1-ab". A name such as "notes.json" gives
    // "notes", which load_conversation turns down as an id.
    const std::string_view id(name.data(), name.size() - kExtension.size());
    if (auto session = load_conversation(state, id)) {
      found.emplace_back(session->updated, conversation_list_entry(*session));
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  nlohmann::json list = nlohmann::json::array();
  // The limit applies after the sort, so the newest entries remain rather than the first ones the
  // folder happened to give.
  for (size_t i = 0; i < found.size() && i < kListLimit; ++i) list.push_back(found[i].second);
  return list;
}

void delete_conversation(AppState& state, std::string_view id) {
  if (!is_valid_conversation_id(id)) return;
  // The cached copy has to go as well as the file, or load_conversation would still return it.
  state.conversations.with([&](auto& sessions) { sessions.erase(std::string(id)); });
  std::error_code ec;
  // The error code takes a failed removal, so a file that was never written is no failure here.
  fs::remove(conversation_file(state.context.config(), id), ec);
}

std::string new_conversation_id() {
  std::string id = "ag-";
  id += std::to_string(state::unix_now());
  id += "-";
  // 24 random bytes make 48 hex characters, of which the first 8, or 32 random bits, are kept.
  // With ten digits of seconds the id has 3 + 10 + 1 + 8 = 22 characters, well within the limit of
  // 63.
  id += text::to_hex(random_bytes(24)).substr(0, 8);
  return id;
}

std::string conversation_title(std::string_view first_message) {
  if (text::char_count(first_message) <= kTitleChars) return std::string(first_message);
  // Cut by characters, not bytes, so UTF-8 text is not split inside a character. A message of 40
  // characters is kept whole; one of 41 loses its last character to the ellipsis.
  std::string title(text::cut_chars(first_message, kTitleChars));
  title += "…";
  return title;
}

}  // namespace pxk::server::conversations
