/*
 * Turns a stored session into the JSON the web page reads. session_view writes a common header and
 * then either the whole list, through turn_views and turn_view, or the fields of one turn. Both
 * ways pass their cards through cards_with_admin, so the flag is refreshed the same way in each
 * form.
 */
#include "server/agent_api/session_view.hpp"

#include <string>

#include "common/json/or_null.hpp"

namespace pxk::server::agent_api {

using nlohmann::json;
using pxk::json::or_null;

json cards_with_admin(const std::vector<json>& cards, bool admin) {
  json out = json::array();
  for (const json& card : cards) {
    json copy = card;
    // The key is tested first because operator[] would add it to a card that has none.
    if (copy.is_object() && copy.contains("admin")) copy["admin"] = admin;
    out.push_back(std::move(copy));
  }
  return out;
}

json turn_view(const Turn& turn, size_t index, bool admin) {
  return {
      {"action", or_null(turn.action)},
      {"agent", turn.agent},
      {"cards", cards_with_admin(turn.cards, admin)},
      {"notice", or_null(turn.notice)},
      {"rating", or_null(turn.rating)},
      {"reply", turn.reply},
      {"turn", index},
      {"user", turn.user},
  };
}

json turn_views(const Session& session, bool admin) {
  json views = json::array();
  for (size_t i = 0; i < session.turns.size(); ++i) {
    views.push_back(turn_view(session.turns[i], i, admin));
  }
  return views;
}

json session_view(const Session& session, bool admin, std::optional<size_t> turn) {
  json view = {
      {"session_id", session.id},
      {"title", session.title},
      {"forked_from", or_null(session.forked_from)},
      {"arena_session_id", or_null(session.state.arena_sid)},
      {"stage", or_null(session.state.stage)},
      {"replay_pending", session.state.rebuild.has_value()},
      {"turn_count", session.turns.size()},
  };
  if (!turn) {
    view["turns"] = turn_views(session, admin);
    return view;
  }
  // Turn numbers count from 0, so the last of three turns is 2; at() throws std::out_of_range for
  // 3.
  const Turn& t = session.turns.at(*turn);
  view["turn"] = *turn;
  view["reply"] = t.reply;
  view["cards"] = cards_with_admin(t.cards, admin);
  view["notice"] = or_null(t.notice);
  view["agent"] = t.agent;
  return view;
}

}  // namespace pxk::server::agent_api
