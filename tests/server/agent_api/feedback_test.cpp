/*
 * Pins the JSON kept when a user rates a reply, in two halves: building the object for one turn of
 * a session, and appending such objects to feedback.jsonl. The first half runs on sessions made in
 * memory and checks that odd cards turn into nulls. The second half runs in a temporary home and
 * compares the file's exact bytes.
 */
#include "server/agent_api/feedback.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/json/record.hpp"
#include "support/files.hpp"
#include "support/servers.hpp"

namespace pxk::server::agent_api {
namespace {

using nlohmann::json;

// The rated turn sits at index 1 behind a blank one, so a line built from the wrong index would
// lose its user text, agent and rating.
Session rated(std::vector<json> cards) {
  Session s;
  s.id = "ag-1-00000001";
  Turn t;
  t.user = "部署 qwen";
  t.reply = "好的";
  t.cards = std::move(cards);
  t.agent = json{{"base_url", "http://127.0.0.1:1/v1"}, {"model", "m"}, {"source", "byok"}};
  t.rating = "up";
  s.turns = {Turn{}, t};
  s.checkpoints.resize(2);
  return s;
}

TEST(FeedbackLine, KeysInOrderWithTheFirstSessionIdThatIsText) {
  // The number 7 and the later "ctx-3" are both passed over for "ctx-2", while the schemas list
  // keeps one entry per card in card order, null included.
  const Session s = rated({json{{"schema", "pexararun.answer/v1"}, {"session_id", 7}},
                           json{{"schema", nullptr}, {"session_id", "ctx-2"}},
                           json{{"schema", "pexararun.plan/v1"}, {"session_id", "ctx-3"}}});
  EXPECT_EQ(pxk::json::compact(feedback_line(s, 1, 1700000000)),
            R"({"agent":{"base_url":"http://127.0.0.1:1/v1","model":"m","source":"byok"},)"
            R"("arena_session":"ctx-2","at":1700000000,"rating":"up","reply":"好的",)"
            R"("schemas":["pexararun.answer/v1",null,"pexararun.plan/v1"],)"
            R"("session":"ag-1-00000001","turn":1,"user":"部署 qwen"})");
}

TEST(FeedbackLine, CardsOfAnyShapeGiveNullsNeverAnError) {
  struct Case {
    const char* name;
    std::vector<json> cards;
    json schemas, arena_session;
  };
  const Case cases[] = {
      {"no cards", {}, json::array(), nullptr},
      {"a card without schema", {json{{"summary", "s"}}}, json::array({nullptr}), nullptr},
      {"cards that are not objects",
       {json(nullptr), json("x"), json::array({1})},
       json::array({nullptr, nullptr, nullptr}),
       nullptr},
      {"a schema of another type",
       {json{{"schema", 3}, {"session_id", json::object()}}},
       json::array({3}),
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json line = feedback_line(rated(c.cards), 1, 1);
    EXPECT_EQ(line["schemas"], c.schemas);
    // The list is also checked on its own, so the line and the direct call cannot drift apart.
    EXPECT_EQ(card_schemas(c.cards), c.schemas);
    EXPECT_EQ(line["arena_session"], c.arena_session);
  }
}

TEST(AppendFeedback, AppendsOneLinePerCallAndIgnoresAMissingFolder) {
  testing::TestHome home;
  append_feedback(home.config(), json{{"turn", 0}});
  append_feedback(home.config(), json{{"rating", nullptr}, {"user", "é"}});
  // Each object is compact, ends in a newline and keeps "é" as UTF-8 instead of an escape.
  EXPECT_EQ(testing::slurp(home.home() / "feedback.jsonl"),
            "{\"turn\":0}\n{\"rating\":null,\"user\":\"é\"}\n");

  // With the home gone the call must neither throw nor create the folder again.
  std::filesystem::remove_all(home.home());
  append_feedback(home.config(), json{{"turn", 0}});
  EXPECT_FALSE(std::filesystem::exists(home.home()));
}

}  // namespace
}  // namespace pxk::server::agent_api
