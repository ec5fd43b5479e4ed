// The routes on stored conversations through `pxk serve` as a whole process: conversations are
// planted as files in the service's data home, as a chat turn would have saved them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "core/state.hpp"
#include "server/agent_api/session_view.hpp"
#include "server/conversation.hpp"
#include "support/files.hpp"
#include "support/port_block.hpp"
#include "support/running_service.hpp"

namespace pxk::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using server::AgentState;
using server::Session;
using server::Turn;

// Plants conversations with known contents, calls the routes and compares both the answers and the
// files with Sessions built by the same helpers. three_turns() gives the starting point, and
// expected results are derived from a fresh copy of it, so a field a route should leave alone is
// checked as well. start() comes before plant() and call(), which need the running service.
// Comparing whole files as bytes shows that a refused request or a fork did not touch its source.
uint16_t port(int i) {
  return static_cast<uint16_t>(own_port_block() + 60 + i);
}

const std::string kId = "ag-1-00000001";
const std::string kOther = "ag-1-00000002";
// Built from kId, which therefore has to be defined above it: constants of one source file are
// initialized in order.
const std::string kPath = "/api/v1/agent/sessions/" + kId;

// The mark is stored as the text of the only message, so a test can tell which state it got back:
// "cp0" to "cp2" for the checkpoints, "now" for the current one.
AgentState agent_state(std::optional<std::string> sid, size_t actions, const std::string& mark) {
  AgentState s;
  s.messages = {json{{"content", mark}, {"role", "user"}}};
  s.arena_sid = std::move(sid);
  for (size_t i = 0; i < actions; ++i) s.arena_log.push_back({"ask_arena", std::nullopt, "a"});
  return s;
}

// Three turns in Pexara Arena session ctx-1, opened by turn 0 and sent an action by every turn.
// Turn 0 has a plan card, turn 1 a card without schema, turn 2 none.
Session three_turns(const std::string& id = kId, uint64_t updated = 1000) {
  Session s;
  s.id = id;
  s.title = "部署";
  s.created = 900;
  s.updated = updated;
  for (int i = 0; i < 3; ++i) {
    Turn t;
    t.user = "u" + std::to_string(i);
    t.reply = "r" + std::to_string(i);
    t.at = 900 + static_cast<uint64_t>(i);
    s.turns.push_back(t);
    // Checkpoint i is the state before turn i and so holds i actions. Only checkpoint 0 has no
    // session, because turn 0 opens it.
    s.checkpoints.push_back(agent_state(i == 0 ? std::nullopt : std::optional<std::string>("ctx-1"),
                                        static_cast<size_t>(i), "cp" + std::to_string(i)));
  }
  s.turns[0].cards = {json{{"schema", "pexararun.plan/v1"}, {"session_id", "ctx-1"}}};
  s.turns[0].agent =
      json{{"base_url", "http://127.0.0.1:9/v1"}, {"model", "m"}, {"source", "byok"}};
  s.turns[1].cards = {json{{"summary", "s"}}};
  // The state after the last turn, with all three actions. No checkpoint holds it.
  s.state = agent_state("ctx-1", 3, "now");
  return s;
}

// allow is empty when the answer has no Allow header, and status is 0 when there was no answer.
struct Answer {
  int status = 0;
  std::string body;
  std::string allow;
  json value() const { return json::parse(body); }
};

// The shape of refusals made by the routes themselves. Bodies that cannot be read are answered in
// plain text instead.
json error_body(const std::string& message) {
  return {{"error", {{"message", message}}}};
}

class ConversationRoutes : public ::testing::Test {
 protected:
  void start(int i) { service_.emplace(port(i)); }
  fs::path file(const std::string& id) const {
    return service_->home() / "conversations" / (id + ".json");
  }
  void plant(const Session& s) const {
    fs::create_directories(file(s.id).parent_path());
    std::ofstream(file(s.id), std::ios::binary) << s.serialize();
  }
  Session stored(const std::string& id) const { return Session::deserialize(slurp(file(id))); }
  fs::path feedback_file() const { return service_->home() / "feedback.jsonl"; }

  Answer call(const std::string& method, const std::string& path, const std::string& body = "",
              const std::string& type = "application/json") {
    // Built by hand so that one helper can send any method with any content type.
    httplib::Request request;
    request.method = method;
    request.path = path;
    request.body = body;
    // Requests without a body go out without a Content-Type.
    if (!body.empty()) request.set_header("Content-Type", type);
    auto result = service_->client().send(request);
    if (!result) return {};
    return {result->status, result->body, result->get_header_value("Allow")};
  }

  std::optional<RunningService> service_;
};

TEST_F(ConversationRoutes, EveryRowAnswersAndOtherMethodsGet405) {
  start(0);
  plant(three_turns());
  struct Case {
    std::string method, path, body;
    int status;
    std::string allow;  // of a 405
  };
  // The rows run in order on one conversation: those that expect 200 need it to exist, so DELETE
  // comes after them, and feedback and fork use turn 0 before the restore shortens the
  // conversation.
  const Case cases[] = {
      {"GET", "/api/v1/agent/sessions", "", 200, ""},
      {"POST", "/api/v1/agent/sessions", "{}", 405, "GET"},
      {"DELETE", "/api/v1/agent/sessions", "", 405, "GET"},
      {"GET", kPath, "", 200, ""},
      {"PUT", kPath, R"({"title":"x"})", 405, "GET, DELETE, PATCH"},
      {"POST", kPath, R"({"turn":0})", 405, "GET, DELETE, PATCH"},
      {"PATCH", kPath, R"({"title":"x"})", 200, ""},
      {"GET", kPath + "/restore", "", 405, "POST"},
      {"GET", kPath + "/fork", "", 405, "POST"},
      {"DELETE", kPath + "/feedback", "", 405, "POST"},
      {"POST", kPath + "/feedback", R"({"turn":0,"rating":"up"})", 200, ""},
      {"POST", kPath + "/fork", R"({"turn":0})", 200, ""},
      {"POST", kPath + "/restore", R"({"turn":1})", 200, ""},
      {"DELETE", kPath, "", 200, ""},
      {"GET", kPath + "/other", "", 404, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const Answer a = call(c.method, c.path, c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.allow, c.allow);
  }
  EXPECT_FALSE(fs::exists(file(kId)));
}

TEST_F(ConversationRoutes, UnknownIdsTurnsAndTitlesAreRefusedAndChangeNothing) {
  start(1);
  plant(three_turns());
  const std::string planted = slurp(file(kId));
  const std::string unknown = "/api/v1/agent/sessions/ag-9-00000009";
  const json no_such_turn = error_body("没有这一轮");
  struct Case {
    std::string method, path, body;
    int status;
    json answer;
  };
  // Deleting an unknown id counts as done and gives 200, while the other methods give 404. "%2E"
  // is decoded before the id is looked up, so the message shows a dot. Turn 3 is the first one out
  // of range, as the turns are 0 to 2. The escapes in the blank title are read by the service's
  // JSON parser, not by the C++ compiler.
  const Case cases[] = {
      {"GET", "/api/v1/agent/sessions/abc", "", 404, error_body("没有对话 abc")},
      {"DELETE", "/api/v1/agent/sessions/abc", "", 200, {{"deleted", "abc"}}},
      {"GET", "/api/v1/agent/sessions/ag-%2E", "", 404, error_body("没有对话 ag-.")},
      {"GET", unknown, "", 404, error_body("没有对话 ag-9-00000009")},
      {"PATCH", unknown, R"({"title":"x"})", 404, error_body("没有对话 ag-9-00000009")},
      {"POST", unknown + "/restore", R"({"turn":0})", 404, error_body("没有对话 ag-9-00000009")},
      {"POST", unknown + "/fork", R"({"turn":0})", 404, error_body("没有对话 ag-9-00000009")},
      {"POST", unknown + "/feedback", R"({"turn":0})", 404, error_body("没有对话 ag-9-00000009")},
      {"PATCH", kPath, R"({"title":" \t\u3000 "})", 400, error_body("标题不能为空")},
      {"POST", kPath + "/restore", R"({"turn":3})", 400, no_such_turn},
      {"POST", kPath + "/fork", R"({"turn":3})", 400, no_such_turn},
      {"POST", kPath + "/feedback", R"({"turn":3,"rating":"up"})", 400, no_such_turn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
    const Answer a = call(c.method, c.path, c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.value(), c.answer);
  }
  // Byte for byte, so not even the update time moved.
  EXPECT_EQ(slurp(file(kId)), planted);
  EXPECT_FALSE(fs::exists(feedback_file()));
  // A refused fork must not have stored a conversation either.
  EXPECT_EQ(call("GET", "/api/v1/agent/sessions").value()["sessions"].size(), 1u);
}

// The id is unknown in each row, so a route that looked it up first would answer 404 instead of
// the status given here.
TEST_F(ConversationRoutes, ABodyThatCannotBeReadIsRefusedBeforeTheIdIsLookedUp) {
  start(2);
  const std::string unknown = "/api/v1/agent/sessions/ag-9-00000009";
  const std::string content = "Failed to deserialize the JSON body into the target type: ";
  struct Case {
    std::string method, path, body, type;
    int status;
    std::string answer;
  };
  // The columns count from 1 and point at the last character read: in {"turn":-1} the digit is the
  // tenth. For the missing field it is the closing brace at 15, and the cut-off body ends at 9.
  const Case cases[] = {
      {"POST", unknown + "/restore", R"({"turn":-1})", "application/json", 422,
       content + "turn: invalid value: integer `-1`, expected u64 at line 1 column 10"},
      {"POST", unknown + "/fork", R"({"turn":1.5})", "application/json", 422,
       content + "turn: invalid type: floating point `1.5`, expected u64 at line 1 column 11"},
      {"POST", unknown + "/feedback", R"({"rating":"up"})", "application/json", 422,
       content + "missing field `turn` at line 1 column 15"},
      {"PATCH", unknown, R"({"title":7})", "application/json", 422,
       content + "title: invalid type: integer `7`, expected a string at line 1 column 10"},
      {"POST", unknown + "/restore", R"({"turn":0})", "text/plain", 415,
       "Expected request with `Content-Type: application/json`"},
      {"POST", unknown + "/fork", R"({"turn":0)", "application/json", 400,
       "Failed to parse the request body as JSON: EOF while parsing an object at line 1 column 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    const Answer a = call(c.method, c.path, c.body, c.type);
    EXPECT_EQ(a.status, c.status);
    // Compared as raw text because these answers are not JSON.
    EXPECT_EQ(a.body, c.answer);
  }
}

TEST_F(ConversationRoutes, RenameTrimsAndCutsTheTitleAndKeepsTheListOrder) {
  start(3);
  plant(three_turns(kId, 1000));
  plant(three_turns(kOther, 2000));
  std::string hundred;
  // The first 80 characters take three bytes each and the last 20 are ASCII, so a cut by bytes, or
  // one that missed by a character, would show.
  for (int i = 0; i < 100; ++i) hundred += (i < 80 ? "题" : "x");
  // The blanks have to go before the cut. Cutting first would spend two of the 80 places on the
  // leading spaces and leave 78 characters.
  const Answer a = call("PATCH", kPath, json{{"title", "  " + hundred + " \n"}}.dump());
  EXPECT_EQ(a.status, 200);
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += "题";
  EXPECT_EQ(a.value(), (json{{"id", kId}, {"title", eighty}}));

  Session expected = three_turns();
  expected.title = eighty;
  EXPECT_EQ(stored(kId), expected) << "updated stays";
  // The renamed conversation stays second: its update time is still 1000 against 2000, and a
  // rename that touched it would have moved it to the top.
  const json list = call("GET", "/api/v1/agent/sessions").value()["sessions"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], kOther);
  EXPECT_EQ(list[1], (json{{"forked_from", nullptr},
                           {"id", kId},
                           {"title", eighty},
                           {"turns", 3},
                           {"updated", 1000}}));
  EXPECT_EQ(call("GET", kPath).value()["title"], eighty);
}

TEST_F(ConversationRoutes, RestoreAnswersTheRolledBackViewAndStoresThePendingRollback) {
  start(4);
  plant(three_turns());
  // The service sets the time itself, so the test can only bound it from below.
  const uint64_t before = state::unix_now();
  const Answer a = call("POST", kPath + "/restore", R"({"turn":1})");
  ASSERT_EQ(a.status, 200) << a.body;

  const Session restored = stored(kId);
  EXPECT_GE(restored.updated, before);
  Session expected = three_turns();
  // Restoring to turn 1 drops turns 1 and 2 and keeps one. The state becomes checkpoint 1, which
  // held one action in session ctx-1.
  expected.turns.resize(1);
  expected.checkpoints.resize(1);
  expected.state = agent_state("ctx-1", 1, "cp1");
  // The session still contains what was dropped, so a pending rebuild is stored with it. The text
  // counts messages from 1, so turn 1 is message 2.
  expected.state.rebuild.emplace("rollback", "用户回退到第 2 条消息之前，之后的内容作废");
  // Copied from the result, having been checked against the lower bound above.
  expected.updated = restored.updated;
  EXPECT_EQ(restored, expected);

  json view = server::agent_api::session_view(expected, false);
  // The text of the first dropped message comes back with the view, as it is no longer among the
  // turns.
  view["restored_message"] = "u1";
  EXPECT_EQ(a.body, view.dump());
  EXPECT_EQ(a.value()["replay_pending"], true);

  // Back to before the first message: no turns, the state before any session.
  const Answer zero = call("POST", kPath + "/restore", R"({"turn":0})");
  EXPECT_EQ(zero.value()["restored_message"], "u0");
  EXPECT_EQ(zero.value()["turn_count"], 0);
  EXPECT_EQ(zero.value()["turns"], json::array());
  EXPECT_EQ(zero.value()["arena_session_id"], nullptr);
  // Checkpoint 0 has no session, so there is nothing to rebuild, and the rollback left pending by
  // the first restore is gone as well.
  EXPECT_EQ(zero.value()["replay_pending"], false);
  EXPECT_EQ(stored(kId).state, agent_state(std::nullopt, 0, "cp0"));
}

TEST_F(ConversationRoutes, ForkMakesANewConversationFirstInTheListAndLeavesTheSource) {
  start(5);
  plant(three_turns(kId, 1000));
  plant(three_turns(kOther, 2000));
  // Kept as bytes to show later that forking did not rewrite the source.
  const std::string source = slurp(file(kId));
  const uint64_t before = state::unix_now();

  // Turn 2 is the last one, so the fork keeps all turns and checkpoints.
  const Answer last = call("POST", kPath + "/fork", R"({"turn":2})");
  ASSERT_EQ(last.status, 200) << last.body;
  const std::string fork_id = last.value()["session_id"];
  const Session fork = stored(fork_id);
  EXPECT_EQ(last.body, server::agent_api::session_view(fork, false).dump());
  EXPECT_EQ(fork.title, "部署 ⑂");
  EXPECT_EQ(fork.forked_from, kId);
  EXPECT_GE(fork.created, before);
  EXPECT_EQ(fork.updated, fork.created);
  EXPECT_EQ(fork.turns, three_turns().turns);
  EXPECT_EQ(fork.checkpoints, three_turns().checkpoints);
  // No checkpoint follows the last turn, so the fork starts from the source's current state, with
  // a rebuild pending.
  AgentState expected = three_turns().state;
  expected.rebuild.emplace("fork", "用户从第 3 条消息处分出新对话");
  EXPECT_EQ(fork.state, expected);
  EXPECT_EQ(slurp(file(kId)), source);

  const json list = call("GET", "/api/v1/agent/sessions").value()["sessions"];
  ASSERT_EQ(list.size(), 3u);
  // Sorted by update time: the fork has the present time, then come 2000 and 1000.
  EXPECT_EQ(list[0]["id"], fork_id);
  EXPECT_EQ(list[0]["forked_from"], kId);
  EXPECT_EQ(list[1]["id"], kOther);

  // A fork of the fork at its first turn: one turn, the state right after it.
  const Answer first = call("POST", "/api/v1/agent/sessions/" + fork_id + "/fork", R"({"turn":0})");
  ASSERT_EQ(first.status, 200) << first.body;
  const Session second = stored(first.value()["session_id"]);
  // The mark is added once for each fork, and the parent is the fork, not the first conversation.
  EXPECT_EQ(second.title, "部署 ⑂ ⑂");
  EXPECT_EQ(second.forked_from, fork_id);
  ASSERT_EQ(second.turns.size(), 1u);
  EXPECT_EQ(second.checkpoints, std::vector<AgentState>{three_turns().checkpoints[0]});
  // The state right after turn 0 is the checkpoint taken before turn 1. The first fork's own
  // pending rebuild is in its state, not in its checkpoints, so only the new one appears.
  AgentState after_first = three_turns().checkpoints[1];
  after_first.rebuild.emplace("fork", "用户从第 1 条消息处分出新对话");
  EXPECT_EQ(second.state, after_first);
  EXPECT_EQ(first.value()["turn_count"], 1);
  EXPECT_EQ(first.value()["replay_pending"], true);
}

TEST_F(ConversationRoutes, FeedbackSetsOrClearsTheRatingAndAppendsALinePerRequest) {
  start(6);
  plant(three_turns());
  struct Case {
    std::string body;
    json rating;
  };
  // Only the exact words "up" and "down" set a rating. Other text, an empty string, null and a
  // missing field clear it. The third row undoes the first and the fourth undoes the second.
  const Case cases[] = {
      {R"({"turn":0,"rating":"up"})", "up"},    {R"({"turn":1,"rating":"down"})", "down"},
      {R"({"turn":0,"rating":"Up"})", nullptr}, {R"({"turn":1,"rating":""})", nullptr},
      {R"({"turn":1,"rating":null})", nullptr}, {R"({"turn":2})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Answer a = call("POST", kPath + "/feedback", c.body);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.value(), (json{{"ok", true}, {"rating", c.rating}}));
  }
  // Ratings are part of the turn, so equality with the planted conversation shows that both are
  // gone.
  EXPECT_EQ(stored(kId), three_turns()) << "every rating cleared again, updated kept";

  // The time of each line is unpredictable and is replaced by 0 before comparing.
  const std::string lines =
      std::regex_replace(slurp(feedback_file()), std::regex(R"("at":\d+)"), R"("at":0)");
  const std::string agent = R"({"base_url":"http://127.0.0.1:9/v1","model":"m","source":"byok"})";
  // The tail of a line depends only on the turn, so repeated ratings share it. A card's schema is
  // listed by name.
  const std::string turn0 = R"("reply":"r0","schemas":["pexararun.plan/v1"],"session":")" + kId +
                            R"(","turn":0,"user":"u0"})";
  // A card without a schema is listed as null, whereas turn 2 has no cards and gives an empty
  // list.
  const std::string turn1 =
      R"("reply":"r1","schemas":[null],"session":")" + kId + R"(","turn":1,"user":"u1"})";
  const std::string turn2 =
      R"("reply":"r2","schemas":[],"session":")" + kId + R"(","turn":2,"user":"u2"})";
  // Six requests give six lines in the order sent, cleared ratings included. The keys come sorted
  // by name. The arena session is filled in only for turn 0, whose card carries a session id; the
  // others have null although the conversation itself is in ctx-1.
  EXPECT_EQ(lines,
            R"({"agent":)" + agent + R"(,"arena_session":"ctx-1","at":0,"rating":"up",)" + turn0 +
                "\n" + R"({"agent":null,"arena_session":null,"at":0,"rating":"down",)" + turn1 +
                "\n" + R"({"agent":)" + agent +
                R"(,"arena_session":"ctx-1","at":0,"rating":null,)" + turn0 + "\n" +
                R"({"agent":null,"arena_session":null,"at":0,"rating":null,)" + turn1 + "\n" +
                R"({"agent":null,"arena_session":null,"at":0,"rating":null,)" + turn1 + "\n" +
                R"({"agent":null,"arena_session":null,"at":0,"rating":null,)" + turn2 + "\n");
}

}  // namespace
}  // namespace pxk::testing
