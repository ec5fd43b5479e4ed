/*
 * Declares how the conversation records map to JSON, with one schema per record type for both
 * writing and reading. The schemas nest: a Session holds agent states and turns, and an agent
 * state holds arena turns, so one serialize or deserialize call on the Session covers the whole
 * tree. Moving or renaming an entry therefore changes the text of saved files.
 */
#include "server/conversation.hpp"

namespace pxk::server {

// Every key is written every time: an absent optional value as null.
using json::Write;
constexpr Write kAlways = Write::always;

const json::Schema<ArenaTurn>& ArenaTurn::json_schema() {
  // C++ runs this initialiser once, even when several threads make the first call, and later calls
  // return the same object. The other schemas work the same way.
  static const json::Schema<ArenaTurn> s("ArenaTurn",
                                         {
                                             json::required("tool", &ArenaTurn::tool),
                                             json::defaulted("stage", &ArenaTurn::stage, kAlways),
                                             json::required("text", &ArenaTurn::text),
                                         });
  return s;
}

// The current state and each checkpoint share this schema, so a field added here is stored once
// per turn and once more: with three turns, four times in one file.
const json::Schema<AgentState>& AgentState::json_schema() {
  static const json::Schema<AgentState> s(
      "AgentState", {
                        json::required("messages", &AgentState::messages),
                        json::optional("arena_sid", &AgentState::arena_sid, kAlways),
                        json::optional("arena_kind", &AgentState::arena_kind, kAlways),
                        json::optional("stage", &AgentState::stage, kAlways),
                        json::required("notes", &AgentState::notes),
                        json::required("arena_log", &AgentState::arena_log),
                        json::defaulted("arena_entry", &AgentState::arena_entry, kAlways),
                        json::defaulted("rebuild", &AgentState::rebuild, kAlways),
                    });
  return s;
}

// The agent entry is a plain JSON value, not an optional: none is a stored null, and it is the one
// defaulted entry without an explicit write mode.
const json::Schema<Turn>& Turn::json_schema() {
  static const json::Schema<Turn> s("Turn", {
                                                json::required("user", &Turn::user),
                                                json::defaulted("action", &Turn::action, kAlways),
                                                json::required("reply", &Turn::reply),
                                                json::required("cards", &Turn::cards),
                                                json::defaulted("notice", &Turn::notice, kAlways),
                                                json::defaulted("agent", &Turn::agent),
                                                json::defaulted("rating", &Turn::rating, kAlways),
                                                json::required("at", &Turn::at),
                                            });
  return s;
}

// Turns and checkpoints match by index, so code that drops or copies turns must treat both arrays
// alike: with three turns, checkpoint 2 is the state before the last one.
const json::Schema<Session>& Session::json_schema() {
  static const json::Schema<Session> s(
      "Session", {
                     json::required("id", &Session::id),
                     json::required("title", &Session::title),
                     json::required("created", &Session::created),
                     json::required("updated", &Session::updated),
                     json::defaulted("forked_from", &Session::forked_from, kAlways),
                     json::required("state", &Session::state),
                     json::required("turns", &Session::turns),
                     json::required("checkpoints", &Session::checkpoints),
                 });
  return s;
}

std::string Session::serialize() const {
  // The ordered form keeps the key order of the schemas; a plain nlohmann::json object would sort
  // its keys.
  return json::compact(json::to_ordered_json(*this));
}

// A failed read throws instead of giving a partly filled Session; load_conversation catches that
// and reports the conversation as absent.
Session Session::deserialize(std::string_view text) {
  return json::read_without_path<Session>(text);
}

}  // namespace pxk::server
