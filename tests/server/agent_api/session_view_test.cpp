/*
 * Pins the JSON built from a stored conversation, either whole with its list of turns or narrowed
 * to one turn by index. Most expectations compare the dumped text, so an extra, missing or renamed
 * key fails. One test also takes the session through the conversation store, to show that the
 * admin flag of a card follows the caller's argument in the view while the session and its file
 * keep the saved value.
 */
#include "server/agent_api/session_view.hpp"

#include <gtest/gtest.h>

#include "server/conversations/conversation_store.hpp"
#include "support/files.hpp"
#include "support/servers.hpp"

namespace pxk::server::agent_api {
namespace {

using nlohmann::json;

// The first turn leaves action, agent, notice and rating unset to show the nulls, and the second
// fills them. Its three cards are one with an admin flag, one without and one that is null.
Session two_turns() {
  Session s;
  s.id = "ag-1-00000001";
  s.title = "t";
  s.state.arena_sid = "ctx-1";
  s.state.stage = "model";
  Turn first;
  first.user = "u0";
  first.reply = "r0";
  first.at = 1;
  Turn second;
  second.user = "u1";
  second.action = "choose";
  second.reply = "r1";
  second.cards = {json{{"admin", false}, {"schema", "pexararun.plan/v1"}}, json{{"x", 1}}, nullptr};
  second.notice = "n";
  second.agent = json{{"base_url", "b"}, {"model", "m"}, {"source", "byok"}};
  second.rating = "down";
  second.at = 2;
  s.turns = {first, second};
  s.checkpoints.resize(2);
  return s;
}

TEST(SessionView, WholeFormCarriesEveryTurnWithNullsForWhatIsAbsent) {
  const json view = session_view(two_turns(), /*admin=*/true);
  // The stored flag is false and the view says true, but {"x":1} gains no flag and null stays
  // null. The turns' "at" times do not appear.
  EXPECT_EQ(view.dump(),
            R"({"arena_session_id":"ctx-1","forked_from":null,"replay_pending":false,)"
            R"("session_id":"ag-1-00000001","stage":"model","title":"t","turn_count":2,"turns":[)"
            R"({"action":null,"agent":null,"cards":[],"notice":null,"rating":null,"reply":"r0",)"
            R"("turn":0,"user":"u0"},)"
            R"({"action":"choose","agent":{"base_url":"b","model":"m","source":"byok"},)"
            R"("cards":[{"admin":true,"schema":"pexararun.plan/v1"},{"x":1},null],"notice":"n",)"
            R"("rating":"down","reply":"r1","turn":1,"user":"u1"}]})");
}

TEST(SessionView, OneTurnFormCarriesOnlyThatTurnWithoutUserActionOrRating) {
  // Reverses the session-level values of the whole form: a fork origin is set, the session id and
  // stage are cleared, and a pending rebuild turns replay_pending to true.
  Session s = two_turns();
  s.forked_from = "ag-1-00000000";
  s.state.arena_sid.reset();
  s.state.stage.reset();
  s.state.rebuild = std::pair<std::string, std::string>{"fork", "x"};
  EXPECT_EQ(session_view(s, /*admin=*/false, 1).dump(),
            R"({"agent":{"base_url":"b","model":"m","source":"byok"},"arena_session_id":null,)"
            R"("cards":[{"admin":false,"schema":"pexararun.plan/v1"},{"x":1},null],)"
            R"("forked_from":"ag-1-00000000","notice":"n","replay_pending":true,"reply":"r1",)"
            R"("session_id":"ag-1-00000001","stage":null,"title":"t","turn":1,"turn_count":2})");
}

TEST(SessionView, TheAdminFlagIsRefreshedInTheViewOnly) {
  // Saved by a service without administrator rights, opened by one that has them.
  testing::TestHome home;
  // Both states use the same home, so the second one reads from disk what the first one wrote.
  AppState saving(home.context(), Plan{}, "token");
  conversations::save_conversation(saving, two_turns());
  AppState opening(home.context(), Plan{}, "token");
  const Session s = conversations::load_conversation(opening, "ag-1-00000001").value();
  const json view = session_view(s, /*admin=*/true, 1);
  EXPECT_EQ(view["cards"][0]["admin"], true);
  EXPECT_EQ(session_view(s, /*admin=*/true)["turns"][1]["cards"][0]["admin"], true);
  // Reading the two views must not have written through to the loaded session.
  EXPECT_EQ(s.turns[1].cards[0]["admin"], false);
  const std::string file = testing::slurp(home.home() / "conversations" / "ag-1-00000001.json");
  EXPECT_NE(file.find(R"({"admin":false,"schema":"pexararun.plan/v1"})"), std::string::npos);
  EXPECT_EQ(file.find(R"("admin":true)"), std::string::npos);
  // An existing flag is overwritten whatever its type, here the string "yes", while a card that is
  // an array passes unchanged.
  EXPECT_EQ(cards_with_admin({json{{"admin", "yes"}}, json::array({1})}, false),
            (json::array({json{{"admin", false}}, json::array({1})})));
}

TEST(SessionView, AConversationWithoutTurns) {
  Session s;
  s.id = "ag-1-00000002";
  // With no turn to show, the list is an empty array and not null.
  EXPECT_EQ(session_view(s, false)["turn_count"], 0);
  EXPECT_EQ(session_view(s, false)["turns"], json::array());
}

}  // namespace
}  // namespace pxk::server::agent_api
