#pragma once
// Interface events: short English notes that the online-agent routes (step runs, register,
// removed, result) leave in the assistant conversation that follows the same Pexara Arena
// session, for the next chat turn to put in front of the user's message. Only conversations cached
// since the service started are searched; the first that follows the session gets the note. A
// note that no conversation follows is dropped. Neither call reports anything.

#include <string>
#include <string_view>

#include "server/app_state.hpp"

namespace pxk::server::conversations {

// Appends the note, keeping the newest 20, and saves the conversation.
void note_interface_event(AppState& state, std::string_view arena_session_id, std::string note);

// Appends the note without the limit and ends the conversation's hold on the session (its
// session id, kind, stage, action log and session record cleared), then saves it.
void close_service_session(AppState& state, std::string_view arena_session_id, std::string note);

}  // namespace pxk::server::conversations
