#include "server/conversation.hpp"

#include "common/json/or_null.hpp"

namespace pxk::server {

using json::defaulted;
using json::optional;
using json::or_null;
using json::required;
using nlohmann::ordered_json;

namespace {

template <class T>
ordered_json array_of(const std::vector<T>& items) {
  ordered_json out = ordered_json::array();
  for (const T& item : items) {
    if constexpr (requires { item.to_json(); }) {
      out.push_back(item.to_json());
    } else {
      out.push_back(ordered_json(item));
    }
  }
  return out;
}

}  // namespace

const json::Schema<ArenaTurn>& ArenaTurn::json_schema() {
  static const json::Schema<ArenaTurn> s("ArenaTurn", {
                                                          required("tool", &ArenaTurn::tool),
                                                          defaulted("stage", &ArenaTurn::stage),
                                                          required("text", &ArenaTurn::text),
                                                      });
  return s;
}

ordered_json ArenaTurn::to_json() const {
  ordered_json j = ordered_json::object();
  j["tool"] = tool;
  j["stage"] = or_null<ordered_json>(stage);
  j["text"] = text;
  return j;
}

const json::Schema<AgentState>& AgentState::json_schema() {
  static const json::Schema<AgentState> s("AgentState",
                                          {
                                              required("messages", &AgentState::messages),
                                              optional("arena_sid", &AgentState::arena_sid),
                                              optional("arena_kind", &AgentState::arena_kind),
                                              optional("stage", &AgentState::stage),
                                              required("notes", &AgentState::notes),
                                              required("arena_log", &AgentState::arena_log),
                                              defaulted("arena_entry", &AgentState::arena_entry),
                                              defaulted("rebuild", &AgentState::rebuild),
                                          });
  return s;
}

ordered_json AgentState::to_json() const {
  ordered_json j = ordered_json::object();
  j["messages"] = array_of(messages);
  j["arena_sid"] = or_null<ordered_json>(arena_sid);
  j["arena_kind"] = or_null<ordered_json>(arena_kind);
  j["stage"] = or_null<ordered_json>(stage);
  j["notes"] = array_of(notes);
  j["arena_log"] = array_of(arena_log);
  j["arena_entry"] = or_null<ordered_json>(arena_entry);
  j["rebuild"] =
      rebuild ? ordered_json::array({rebuild->first, rebuild->second}) : ordered_json(nullptr);
  return j;
}

const json::Schema<Turn>& Turn::json_schema() {
  static const json::Schema<Turn> s("Turn", {
                                                required("user", &Turn::user),
                                                defaulted("action", &Turn::action),
                                                required("reply", &Turn::reply),
                                                required("cards", &Turn::cards),
                                                defaulted("notice", &Turn::notice),
                                                defaulted("agent", &Turn::agent),
                                                defaulted("rating", &Turn::rating),
                                                required("at", &Turn::at),
                                            });
  return s;
}

ordered_json Turn::to_json() const {
  ordered_json j = ordered_json::object();
  j["user"] = user;
  j["action"] = or_null<ordered_json>(action);
  j["reply"] = reply;
  j["cards"] = array_of(cards);
  j["notice"] = or_null<ordered_json>(notice);
  j["agent"] = agent;
  j["rating"] = or_null<ordered_json>(rating);
  j["at"] = at;
  return j;
}

const json::Schema<Session>& Session::json_schema() {
  static const json::Schema<Session> s("Session",
                                       {
                                           required("id", &Session::id),
                                           required("title", &Session::title),
                                           required("created", &Session::created),
                                           required("updated", &Session::updated),
                                           defaulted("forked_from", &Session::forked_from),
                                           required("state", &Session::state),
                                           required("turns", &Session::turns),
                                           required("checkpoints", &Session::checkpoints),
                                       });
  return s;
}

ordered_json Session::to_json() const {
  ordered_json j = ordered_json::object();
  j["id"] = id;
  j["title"] = title;
  j["created"] = created;
  j["updated"] = updated;
  j["forked_from"] = or_null<ordered_json>(forked_from);
  j["state"] = state.to_json();
  j["turns"] = array_of(turns);
  j["checkpoints"] = array_of(checkpoints);
  return j;
}

std::string Session::serialize() const {
  return to_json().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Session Session::deserialize(std::string_view text) {
  return json::read<Session>(text);
}

}  // namespace pxk::server
