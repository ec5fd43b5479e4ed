/*
 * Pins the JSON form of a stored conversation: what Session::serialize writes, what
 * Session::deserialize accepts, and the exact text of its errors. full_session feeds the writing
 * and round-trip tests, while with_state and with_turn set one fragment into a valid Session so
 * that a case can vary a single level. The writer emits one compact form; the reader takes more,
 * such as unknown keys, absent optional ones and arrays in place of objects. A failed read throws
 * ReadError, so no partly filled Session comes out.
 */
#include "server/conversation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace pxk::server {
namespace {

using nlohmann::json;

// A conversation with every kind of value set, one turn and its checkpoint.
Session full_session() {
  Session s;
  s.id = "ag-1700000000-0123abcd";
  s.title = "部署模型";
  s.created = 1700000000;
  // The largest uint64_t, 2^64 - 1: a path through double or a signed integer would change it.
  s.updated = 18446744073709551615ull;
  s.forked_from = "ag-1-ffffffff";
  s.state.messages = {json{{"role", "user"}, {"content", "line1\nline2"}}};
  s.state.arena_sid = "ctx-1";
  s.state.arena_kind = "deploy";
  s.state.stage = "model";
  s.state.notes = {"step 1 succeeded"};
  s.state.arena_log = {ArenaTurn{"answer_step", "model", "选 7B"}};
  // z stands before a here, while json keeps its object keys sorted, so the written text has a
  // first.
  s.state.arena_entry = json{{"z", 1}, {"a", {{"y", true}, {"b", nullptr}}}};
  s.state.rebuild = std::pair<std::string, std::string>{"fork", "从第 1 条"};
  Turn t;
  t.user = "hi";
  t.action = "choose";
  // Holds a quote, a backslash and two control characters: the tab has a short escape, while the
  // byte 1 has none and comes out as a four-digit hex escape.
  t.reply = "ok \"quoted\" \\ \t\x01";
  t.cards = {json{{"schema", "pexararun.plan/v1"}, {"admin", false}}, nullptr};
  t.notice = "no model";
  t.agent = json{{"source", "byok"}, {"model", "m"}, {"base_url", "b"}};
  t.rating = "up";
  t.at = 1700000000;
  s.turns = {t};
  s.checkpoints = {AgentState{}};
  return s;
}

// Gives the reader's error text, or "ok" when the text reads, so a case that wrongly succeeds
// shows up as a mismatch.
std::string read_error(std::string_view text) {
  try {
    Session::deserialize(text);
  } catch (const pxk::json::ReadError& e) {
    return e.text();
  }
  return "ok";
}

TEST(ConversationRecords, FileFormIsCompactInDeclaredOrderWithEveryNullWritten) {
  Session s;
  s.id = "ag-1-00000000";
  s.title = "标题";
  s.created = 1;
  s.updated = 2;
  s.state.notes = {"a\nb"};
  Turn t;
  t.user = "u";
  t.reply = "r";
  t.at = 3;
  s.turns = {t};
  s.checkpoints = {AgentState{}};
  // The record members come in declared order, unlike the sorted keys of free JSON values: title
  // stands before created. An unset optional is written as null and not left out, here
  // forked_from, action and rebuild among others.
  EXPECT_EQ(s.serialize(),
            R"({"id":"ag-1-00000000","title":"标题","created":1,"updated":2,"forked_from":null,)"
            R"("state":{"messages":[],"arena_sid":null,"arena_kind":null,"stage":null,)"
            R"("notes":["a\nb"],"arena_log":[],"arena_entry":null,"rebuild":null},)"
            R"("turns":[{"user":"u","action":null,"reply":"r","cards":[],"notice":null,)"
            R"("agent":null,"rating":null,"at":3}],)"
            R"("checkpoints":[{"messages":[],"arena_sid":null,"arena_kind":null,"stage":null,)"
            R"("notes":[],"arena_log":[],"arena_entry":null,"rebuild":null}]})");
}

TEST(ConversationRecords, FreeValuesAreSortedAndOnlyQuotesBackslashesAndControlsEscaped) {
  const std::string text = full_session().serialize();
  EXPECT_NE(text.find(R"("arena_entry":{"a":{"b":null,"y":true},"z":1})"), std::string::npos);
  EXPECT_NE(text.find(R"("agent":{"base_url":"b","model":"m","source":"byok"})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("rebuild":["fork","从第 1 条"])"), std::string::npos);
  EXPECT_NE(text.find(R"("reply":"ok \"quoted\" \\ \t\u0001")"), std::string::npos);
  EXPECT_NE(text.find(R"("cards":[{"admin":false,"schema":"pexararun.plan/v1"},null])"),
            std::string::npos);
  // The newline in the message content is written as an escape, so the whole record stays on one
  // line.
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(ConversationRecords, RoundTripKeepsEveryValue) {
  const Session s = full_session();
  EXPECT_EQ(Session::deserialize(s.serialize()), s);
  // The empty id and title read back: the reader checks the form of the record, not whether the id
  // is valid.
  EXPECT_EQ(Session::deserialize(Session{}.serialize()), Session{});
}

TEST(ConversationRecords, AbsentOptionalKeysReadAsNoneAndUnknownKeysAreSkipped) {
  // The unknown key x comes twice with different types and is still skipped: the duplicate rule
  // covers known keys. Whitespace before and after the record, CR and LF included, is allowed.
  const Session s = Session::deserialize(
      " \n{\"x\":1,\"id\":\"ag-1-00000000\",\"title\":\"t\",\"created\":1,\"updated\":2,\"x\":[{}],"
      "\"state\":{\"messages\":[null],\"notes\":[],\"arena_log\":[{\"tool\":\"ask_arena\","
      "\"text\":\"q\",\"extra\":0}]},"
      "\"turns\":[{\"user\":\"u\",\"reply\":\"r\",\"cards\":[null],\"at\":5}],"
      "\"checkpoints\":[]}\r\n\t ");
  EXPECT_EQ(s.forked_from, std::nullopt);
  EXPECT_EQ(s.state.messages, std::vector<json>{nullptr});
  EXPECT_EQ(s.state.arena_sid, std::nullopt);
  EXPECT_EQ(s.state.arena_entry, std::nullopt);
  EXPECT_EQ(s.state.rebuild, std::nullopt);
  EXPECT_EQ(s.state.arena_log, (std::vector<ArenaTurn>{{"ask_arena", std::nullopt, "q"}}));
  ASSERT_EQ(s.turns.size(), 1u);
  EXPECT_EQ(s.turns[0].action, std::nullopt);
  EXPECT_EQ(s.turns[0].notice, std::nullopt);
  EXPECT_EQ(s.turns[0].rating, std::nullopt);
  // agent is a plain json value and no optional, so its absence shows as a JSON null.
  EXPECT_TRUE(s.turns[0].agent.is_null());
  // A null and an absent forked_from read the same.
  const std::string with_null = s.serialize();
  EXPECT_NE(with_null.find("\"forked_from\":null"), std::string::npos);
  EXPECT_EQ(Session::deserialize(with_null), s);
}

TEST(ConversationRecords, ArrayFormsAtEveryLevel) {
  // Elements are taken by position in declared order. The state array has only six of eight
  // elements: the last two, arena_entry and rebuild, may be missing at the end, while the
  // checkpoint gives all eight.
  const Session s = Session::deserialize(
      R"(["ag-1-00000000","t",1,2,null,[[],null,null,null,[],[]],)"
      R"([["u",null,"r",[],null,null,null,7]],[[[],"s","ask","m",["n"],[["ask_arena",null,"q"]],{"k":1},["stopped","x"]]]])");
  EXPECT_EQ(s.state.arena_entry, std::nullopt);
  EXPECT_EQ(s.state.rebuild, std::nullopt);
  ASSERT_EQ(s.turns.size(), 1u);
  EXPECT_EQ(s.turns[0].at, 7u);
  ASSERT_EQ(s.checkpoints.size(), 1u);
  EXPECT_EQ(s.checkpoints[0].arena_sid, "s");
  EXPECT_EQ(s.checkpoints[0].notes, std::vector<std::string>{"n"});
  EXPECT_EQ(s.checkpoints[0].arena_entry, (json{{"k", 1}}));
  EXPECT_EQ(s.checkpoints[0].rebuild, (std::pair<std::string, std::string>{"stopped", "x"}));
}

// Wraps an AgentState text into an otherwise valid Session.
std::string with_state(const std::string& state) {
  // The state text begins at column 67, the place to count from when a case needs a new expected
  // column.
  return R"({"id":"ag-1-00000000","title":"t","created":1,"updated":2,"state":)" + state +
         R"(,"turns":[],"checkpoints":[]})";
}

// Wraps a Turn text into an otherwise valid Session.
std::string with_turn(const std::string& turn) {
  // The turn text begins at column 118, since an empty but valid state stands before it.
  return R"({"id":"ag-1-00000000","title":"t","created":1,"updated":2,)"
         R"("state":{"messages":[],"notes":[],"arena_log":[]},"turns":[)" +
         turn + R"(],"checkpoints":[]})";
}

TEST(ConversationRecords, ReadingFailsAsAWhole) {
  // The column shows where the fault becomes known. A missing element or key shows at the closing
  // bracket, so [] gives column 2; a duplicate key at its own closing quote, before its value is
  // read; an element too many at its first character. A length counts the elements before the
  // first required one that is absent: ["ask_arena"] gives 2, because the second member of
  // ArenaTurn is optional.
  const std::pair<std::string, std::string> cases[] = {
      // Array-form lengths.
      {R"(["ag-1-00000000","t",1,2,null,[[],null,null,null,[],[]],[]])",
       "invalid length 7, expected struct Session with 8 elements at line 1 column 59"},
      {with_state("[[],null,null,null,[]]"),
       "invalid length 5, expected struct AgentState with 8 elements at line 1 column 88"},
      {with_turn(R"(["u",null,"r",[],null,null,null])"),
       "invalid length 7, expected struct Turn with 8 elements at line 1 column 149"},
      {with_state(R"({"messages":[],"notes":[],"arena_log":[["ask_arena"]]})"),
       "invalid length 2, expected struct ArenaTurn with 3 elements at line 1 column 118"},
      {R"(["ag-1-00000000","t",1,2,null,[[],null,null,null,[],[],null,null,null]])",
       "trailing characters at line 1 column 66"},
      // Missing and duplicate keys.
      {with_turn(R"({"reply":"r","cards":[]})"), "missing field `user` at line 1 column 141"},
      {with_turn(R"({"user":"u","reply":"r","at":1})"),
       "missing field `cards` at line 1 column 148"},
      {with_state(R"({"messages":[],"arena_log":[]})"),
       "missing field `notes` at line 1 column 96"},
      {R"({"id":"ag-1-00000000","title":"t","created":1,"updated":2,"state":{"messages":[],"notes":[],"arena_log":[]},"turns":[],"turns":[]})",
       "duplicate field `turns` at line 1 column 126"},
      {R"({"id":"ag-1-00000000","title":"t","created":1,"updated":2,"forked_from":null,"forked_from":"x","state":{"messages":[],"notes":[],"arena_log":[]},"turns":[],"checkpoints":[]})",
       "duplicate field `forked_from` at line 1 column 90"},
      // Types and values.
      {R"({"id":"ag-1-00000000","title":"t","created":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 46"},
      {R"({"id":"ag-1-00000000","title":"t","created":1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 47"},
      {R"({"id":"ag-1-00000000","title":null})",
       "invalid type: null, expected a string at line 1 column 34"},
      {with_state(R"({"messages":[],"notes":[],"arena_log":[],"rebuild":["a"]})"),
       "invalid length 1, expected a tuple of size 2 at line 1 column 122"},
      {with_state(R"({"messages":[],"notes":[],"arena_log":[],"rebuild":["a","b","c"]})"),
       "trailing characters at line 1 column 127"},
      {with_state(R"({"messages":[],"notes":[],"arena_log":[],"rebuild":"a"})"),
       "invalid type: string \"a\", expected a tuple of size 2 at line 1 column 120"},
      {"[]", "invalid length 0, expected struct Session with 8 elements at line 1 column 2"},
      {"\"x\"", "invalid type: string \"x\", expected struct Session at line 1 column 3"},
      // Anything after the record.
      {Session{}.serialize() + " {}", "trailing characters at line 1 column 225"},
  };
  // A key whose first value was null still counts as seen, so the second forked_from is a
  // duplicate. In the last case the record has 223 characters and a space follows, which puts the
  // stray brace at column 225.
  for (const auto& [text, error] : cases) {
    EXPECT_EQ(read_error(text), error) << text;
  }
}

TEST(ConversationRecords, RebuildReadsAsNullOrAPairOfStrings) {
  EXPECT_EQ(Session::deserialize(
                with_state(R"({"messages":[],"notes":[],"arena_log":[],"rebuild":null})"))
                .state.rebuild,
            std::nullopt);
  EXPECT_EQ(
      Session::deserialize(
          with_state(R"({"messages":[],"notes":[],"arena_log":[],"rebuild":["rollback","t"]})"))
          .state.rebuild,
      (std::pair<std::string, std::string>{"rollback", "t"}));
}

}  // namespace
}  // namespace pxk::server
