#include "server/agent_api/interface_events.hpp"

#include <optional>
#include <utility>

namespace pxk::agent_api {

using server::Session;

namespace {

constexpr size_t kPendingNotes = 20;

// A copy of the first cached conversation that follows the session. The cache lock is released
// before the caller changes and saves the copy (the save takes it again).
std::optional<Session> following(const ConversationCache& cache, std::string_view sid) {
  return cache.find_first([sid](const Session& s) { return s.state.arena_sid == sid; });
}

}  // namespace

void note_interface_event(const Config& config, ConversationCache& cache,
                          std::string_view arena_session_id, std::string note) {
  auto session = following(cache, arena_session_id);
  if (!session) return;
  auto& notes = session->state.notes;
  notes.push_back(std::move(note));
  if (notes.size() > kPendingNotes) notes.erase(notes.begin());
  save_conversation(config, cache, std::move(*session));
}

void close_service_session(const Config& config, ConversationCache& cache,
                           std::string_view arena_session_id, std::string note) {
  auto session = following(cache, arena_session_id);
  if (!session) return;
  auto& state = session->state;
  state.notes.push_back(std::move(note));
  state.arena_sid.reset();
  state.arena_kind.reset();
  state.stage.reset();
  state.arena_log.clear();
  state.arena_entry.reset();
  save_conversation(config, cache, std::move(*session));
}

}  // namespace pxk::agent_api
