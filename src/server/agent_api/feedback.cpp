/*
 * Turns a rated turn into one JSON line and appends it to the ratings log. The line is built from
 * the session as it stands, so the rating has to be set before feedback_line is called.
 */
#include "server/agent_api/feedback.hpp"

#include <string>

#include "common/json/members.hpp"
#include "common/json/or_null.hpp"
#include "common/json/record.hpp"
#include "common/os/file_append.hpp"
#include "core/paths.hpp"

namespace pxk::server::agent_api {

using nlohmann::json;

namespace {

json first_arena_session(const std::vector<json>& cards) {
  for (const json& card : cards) {
    if (auto session_id = pxk::json::text_member(card, "session_id")) return *session_id;
  }
  return nullptr;
}

}  // namespace

json card_schemas(const std::vector<json>& cards) {
  json schemas = json::array();
  for (const json& card : cards) schemas.push_back(pxk::json::member(card, "schema"));
  return schemas;
}

json feedback_line(const Session& session, size_t turn, uint64_t at) {
  // `at` throws std::out_of_range for a turn that does not exist.
  const Turn& t = session.turns.at(turn);
  return {
      {"agent", t.agent},
      {"arena_session", first_arena_session(t.cards)},
      {"at", at},
      {"rating", pxk::json::or_null(t.rating)},
      {"reply", t.reply},
      {"schemas", card_schemas(t.cards)},
      {"session", session.id},
      {"turn", turn},
      {"user", t.user},
  };
}

void append_feedback(const Config& config, const json& line) {
  std::string text = pxk::json::compact(line);
  // Added before the append, so the text and its line feed go out in one call.
  text += '\n';
  try {
    os::append_line_synced(paths::home_dir(config) / "feedback.jsonl", text);
  } catch (const std::exception&) {
    // The rating itself is still saved with the conversation.
  }
}

}  // namespace pxk::server::agent_api
