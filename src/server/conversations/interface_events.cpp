#include "server/conversations/interface_events.hpp"

#include <optional>
#include <utility>

#include "server/conversations/conversation_store.hpp"

namespace pxk::server::conversations {

namespace {

constexpr size_t kPendingNotes = 20;

// A copy of the first cached conversation that follows the session. The cache lock is released
// before the caller changes and saves the copy (the save takes it again).
std::optional<Session> following(AppState& state, std::string_view sid) {
  return state.conversations.with([sid](const auto& sessions) -> std::optional<Session> {
    for (const auto& [id, session] : sessions) {
      if (session.state.arena_sid == sid) return session;
    }
    return std::nullopt;
  });
}

}  // namespace

void note_interface_event(AppState& state, std::string_view arena_session_id, std::string note) {
  auto session = following(state, arena_session_id);
  if (!session) return;
  auto& notes = session->state.notes;
  notes.push_back(std::move(note));
  if (notes.size() > kPendingNotes) notes.erase(notes.begin());
  save_conversation(state, std::move(*session));
}

void close_service_session(AppState& state, std::string_view arena_session_id, std::string note) {
  auto session = following(state, arena_session_id);
  if (!session) return;
  session->state.notes.push_back(std::move(note));
  session->state.end_arena_session();
  save_conversation(state, std::move(*session));
}

}  // namespace pxk::server::conversations
