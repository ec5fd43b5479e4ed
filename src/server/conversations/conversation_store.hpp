#pragma once
// The assistant's conversation store: one file per conversation, <home>/conversations/<id>.json,
// and the service's cache of every conversation loaded or saved since it started
// (AppState::conversations, locked only for one lookup, insert or removal). Callers load a
// copy, change it and save it back whole; there is no lock per conversation, so of two saves of
// one conversation the later wins. The store reports no error: a conversation that cannot be read
// is absent, and a file that cannot be written leaves the previous file and updates the cache.
//
// Only valid ids reach the file system (3 to 63 bytes, "ag-" first, ASCII letters, digits and "-"),
// and a stored conversation is loaded only when its own id is the file's name, so no request and
// no planted file can make a save write outside the folder.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "server/app_state.hpp"
#include "server/conversation.hpp"

namespace pxk::server::conversations {

bool is_valid_conversation_id(std::string_view id);

// A copy of the conversation: from the cache, else from its file (then cached). None when the id
// is not valid, the file is missing or does not read as a Session, or the Session's own id is not
// `id`; a bad file is left where it is.
std::optional<Session> load_conversation(AppState& state, std::string_view id);

// Writes the conversation's file (atomically, user-only, creating the folder) and caches it; the
// cache is updated even when the file could not be written. A Session whose file would exceed
// AppState::max_conversation_bytes (the bound `load_conversation` reads) is not written: its
// previous file stays. A Session whose id is not valid is neither written nor cached.
void save_conversation(AppState& state, Session session);

// The conversation list: at most 100 entries {forked_from, id, title, turns, updated}, newest
// `updated` first, equal times in folder order. Every file of the folder is loaded (and cached);
// files that do not load are skipped, and so are temporary files. A folder that cannot be listed
// gives [].
nlohmann::json list_conversations(AppState& state);

// Forgets the conversation and deletes its file; does nothing for an id that is not valid.
void delete_conversation(AppState& state, std::string_view id);

// "ag-<Unix seconds>-<8 lowercase hex characters>" from the cryptographic generator; no check that
// it is unused. Throws when the generator fails.
std::string new_conversation_id();

// The title of a new conversation from its first message (already trimmed): the message itself
// up to 40 characters, else its first 40 characters and "…".
std::string conversation_title(std::string_view first_message);

}  // namespace pxk::server::conversations
