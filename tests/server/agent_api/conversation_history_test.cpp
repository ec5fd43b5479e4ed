/*
 * Going back to an earlier turn and forking a conversation are checked on a made-up three-turn
 * session held in memory. Checkpoint i is the state just before turn i, so restoring to turn i
 * takes checkpoint i, while forking after turn i takes checkpoint i + 1, or the current state
 * after the last turn. Both may leave a rebuild note, a pair of reason and text, in the resulting
 * state. Times and new ids are passed in, which keeps the results exact.
 */
#include "server/agent_api/conversation_history.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "server/api_error.hpp"

namespace pxk::server::agent_api {
namespace {

using nlohmann::json;
using Rebuild = std::optional<std::pair<std::string, std::string>>;

// The number of actions becomes the length of arena_log, which is how a test says how much was
// sent in the session. The mark goes into the single message, so that otherwise equal states
// compare as different.
AgentState agent_state(std::optional<std::string> sid, size_t actions, Rebuild rebuild = {},
                       const std::string& mark = "") {
  AgentState s;
  s.messages = {json{{"role", "user"}, {"content", mark}}};
  s.arena_sid = std::move(sid);
  for (size_t i = 0; i < actions; ++i) s.arena_log.push_back({"ask_arena", std::nullopt, "a"});
  s.rebuild = std::move(rebuild);
  return s;
}

// Three turns; checkpoint i is told apart by its message, the current state by "now".
Session three_turns(AgentState current = agent_state("ctx-1", 2, {}, "now")) {
  Session s;
  s.id = "ag-1-00000001";
  s.title = "部署";
  s.created = 10;
  s.updated = 30;
  s.forked_from = "ag-1-00000000";
  for (int i = 0; i < 3; ++i) {
    Turn t;
    t.user = "u" + std::to_string(i);
    t.reply = "r" + std::to_string(i);
    t.at = 10 + 10 * static_cast<uint64_t>(i);
    s.turns.push_back(t);
    // Checkpoint 0 has no session, as nothing was sent before the first turn; checkpoints 1 and 2
    // have ctx-1 with one and two logged actions.
    s.checkpoints.push_back(agent_state(i == 0 ? std::nullopt : std::optional<std::string>("ctx-1"),
                                        static_cast<size_t>(i), {}, "cp" + std::to_string(i)));
  }
  s.state = std::move(current);
  return s;
}

// For calls that must be refused with status 400 and this message; an exception of another type is
// not caught here and fails the test.
template <class F>
void expect_no_such_turn(F call) {
  try {
    call();
    ADD_FAILURE() << "no error";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status(), 400);
    EXPECT_EQ(e.message(), "没有这一轮");
  }
}

const std::pair<std::string, std::string> kStopped{"stopped", "上一轮被中断"};
// The text counts messages from one, so restoring to turn index 1 speaks of message 2.
const std::pair<std::string, std::string> kRollbackTo2{"rollback",
                                                       "用户回退到第 2 条消息之前，之后的内容作废"};

// A rollback note is due when both states have a session and either the ids differ or the current
// log has grown since the checkpoint: three actions against one gives the note, one against one
// does not. Otherwise the checkpoint's own rebuild, if any, comes back unchanged. In the "another
// session" row the current log is empty, so the differing id decides.
TEST(RestoreToTurn, RebuildFollowsTheSessionThenAndNow) {
  struct Case {
    const char* name;
    AgentState current, checkpoint;
    Rebuild rebuild;  // of the state after restoring to turn 1
  };
  const Case cases[] = {
      {"no session now", agent_state(std::nullopt, 0), agent_state("ctx-1", 1), std::nullopt},
      {"no session at the checkpoint", agent_state("ctx-1", 2), agent_state(std::nullopt, 0),
       std::nullopt},
      {"same session, nothing sent since", agent_state("ctx-1", 1), agent_state("ctx-1", 1),
       std::nullopt},
      {"same session, actions sent since", agent_state("ctx-1", 3), agent_state("ctx-1", 1),
       kRollbackTo2},
      {"another session", agent_state("ctx-2", 0), agent_state("ctx-1", 1), kRollbackTo2},
      {"the checkpoint's own rebuild comes back", agent_state(std::nullopt, 0),
       agent_state("ctx-1", 1, kStopped), kStopped},
      {"a rollback replaces the checkpoint's own", agent_state("ctx-1", 3),
       agent_state("ctx-1", 1, kStopped), kRollbackTo2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s = three_turns(c.current);
    s.checkpoints[1] = c.checkpoint;
    const Session before = s;

    // The return value is the text of the turn that was taken back. Turn 1 itself goes along with
    // those after it, so one turn and one checkpoint remain.
    EXPECT_EQ(restore_to_turn(s, 1, 99), "u1");

    // Apart from the rebuild, the restored state has to equal the checkpoint in full, messages and
    // log included.
    AgentState expected = c.checkpoint;
    expected.rebuild = c.rebuild;
    EXPECT_EQ(s.state, expected);
    ASSERT_EQ(s.turns.size(), 1u);
    EXPECT_EQ(s.turns[0], before.turns[0]);
    ASSERT_EQ(s.checkpoints.size(), 1u);
    EXPECT_EQ(s.checkpoints[0], before.checkpoints[0]);
    EXPECT_EQ(s.updated, 99u);
    EXPECT_EQ(s.id, before.id);
    EXPECT_EQ(s.title, before.title);
    EXPECT_EQ(s.created, before.created);
    EXPECT_EQ(s.forked_from, before.forked_from);
  }
}

TEST(RestoreToTurn, TurnZeroLeavesNoTurnsAndTheStateBeforeTheFirstMessage) {
  Session s = three_turns();
  EXPECT_EQ(restore_to_turn(s, 0, 99), "u0");
  EXPECT_TRUE(s.turns.empty());
  EXPECT_TRUE(s.checkpoints.empty());
  // No rebuild note is added, although ctx-1 is in use now, because checkpoint 0 has no session to
  // go back to.
  EXPECT_EQ(s.state, three_turns().checkpoints[0]);
}

// The index is checked before anything is altered, so a refused call leaves the session equal to
// what it was. With three turns, index 3 is the first one refused.
TEST(RestoreToTurn, ATurnOrCheckpointTheConversationLacksChangesNothing) {
  Session s = three_turns();
  expect_no_such_turn([&] { restore_to_turn(s, 3, 99); });
  EXPECT_EQ(s, three_turns());

  // A file edited by hand: three turns, one checkpoint.
  Session cut = three_turns();
  cut.checkpoints.resize(1);
  const Session before = cut;
  expect_no_such_turn([&] { restore_to_turn(cut, 1, 99); });
  EXPECT_EQ(cut, before);
  // Turn 0 still has its checkpoint, so the shortened session can be restored that far.
  EXPECT_EQ(restore_to_turn(cut, 0, 99), "u0");
}

TEST(ForkConversation, AtTheLastTurnKeepsEverythingAndMarksTheFork) {
  const Session source = three_turns();
  const Session fork = fork_conversation(source, 2, "ag-2-00000002", 99);
  EXPECT_EQ(fork.id, "ag-2-00000002");
  EXPECT_EQ(fork.title, "部署 ⑂");
  EXPECT_EQ(fork.forked_from, source.id);
  EXPECT_EQ(fork.created, 99u);
  EXPECT_EQ(fork.updated, 99u);
  EXPECT_EQ(fork.turns, source.turns);
  EXPECT_EQ(fork.checkpoints, source.checkpoints);
  // After the last turn the current state is the one to copy; the fork note is added because that
  // state has a session, and it counts from one, so index 2 is message 3.
  AgentState expected = source.state;
  expected.rebuild.emplace("fork", "用户从第 3 条消息处分出新对话");
  EXPECT_EQ(fork.state, expected);
}

TEST(ForkConversation, BeforeTheLastTurnTakesTheStateRightAfterIt) {
  const Session source = three_turns();
  const Session fork = fork_conversation(source, 0, "ag-2-00000002", 99);
  ASSERT_EQ(fork.turns.size(), 1u);
  EXPECT_EQ(fork.turns[0], source.turns[0]);
  ASSERT_EQ(fork.checkpoints.size(), 1u);
  EXPECT_EQ(fork.checkpoints[0], source.checkpoints[0]);
  // The state after turn 0 is the one saved before turn 1. It has session ctx-1, so it gets a fork
  // note as well.
  AgentState expected = source.checkpoints[1];
  expected.rebuild.emplace("fork", "用户从第 1 条消息处分出新对话");
  EXPECT_EQ(fork.state, expected);
}

// A fork note is written only for a state with a session; without one, a pending rebuild is
// carried over as it is, and none is made up where there was none.
TEST(ForkConversation, WithoutASessionThePendingRebuildStays) {
  Session source = three_turns(agent_state(std::nullopt, 0, kStopped));
  EXPECT_EQ(fork_conversation(source, 2, "ag-2-00000002", 99).state.rebuild, kStopped);
  source.state.rebuild.reset();
  EXPECT_EQ(fork_conversation(source, 2, "ag-2-00000002", 99).state.rebuild, std::nullopt);
}

TEST(ForkConversation, ATurnOrCheckpointTheConversationLacksIsRefused) {
  expect_no_such_turn([] { fork_conversation(three_turns(), 3, "ag-2-00000002", 99); });
  Session cut = three_turns();
  cut.checkpoints.resize(1);
  // Turn 0 exists, but forking after it needs checkpoint 1, which the cut removed.
  expect_no_such_turn([&] { fork_conversation(cut, 0, "ag-2-00000002", 99); });
  expect_no_such_turn([&] { fork_conversation(cut, 1, "ag-2-00000002", 99); });
  // The last turn needs no checkpoint after it.
  EXPECT_EQ(fork_conversation(cut, 2, "ag-2-00000002", 99).turns.size(), 3u);
}

}  // namespace
}  // namespace pxk::server::agent_api
