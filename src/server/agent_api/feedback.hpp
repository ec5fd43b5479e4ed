#pragma once
// The ratings log, <home>/feedback.jsonl: one compact JSON object per rating request, appended and
// never read back by pxk. Stored card data may have any shape: a value that is not what a key
// expects counts as absent.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/context.hpp"
#include "server/conversation.hpp"

namespace pxk::server::agent_api {

// One element per card, in order: the card's `schema` value as stored, null for a card that is
// not an object or has no `schema`.
nlohmann::json card_schemas(const std::vector<nlohmann::json>& cards);

// The line of turn `turn` (which must exist) rated at `at`: {agent, arena_session (the first
// card `session_id` that is a string, else null), at, rating, reply, schemas, session, turn, user}.
nlohmann::json feedback_line(const Session& session, size_t turn, uint64_t at);

// Appends `line` and a line feed to the data home's feedback.jsonl, creating the file (not the
// folder) when missing. Failures are ignored: a rating never fails for its log.
void append_feedback(const Config& config, const nlohmann::json& line);

}  // namespace pxk::server::agent_api
