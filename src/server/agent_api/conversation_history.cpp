/*
 * Rewinds or branches a conversation in memory, taking the agent state from its checkpoints and
 * cutting the later turns; saving is left to the caller. Checkpoint n is the state before turn n,
 * and so also the state right after turn n - 1.
 */
#include "server/agent_api/conversation_history.hpp"

#include <string>
#include <utility>

#include "server/api_error.hpp"

namespace pxk::server::agent_api {

namespace {

ApiError no_such_turn() {
  return ApiError(400, "没有这一轮");
}

// Message numbers in the rebuild texts count from 1.
std::string message_number(size_t turn) {
  return std::to_string(turn + 1);
}

// Whether rolling `current` back to `target` leaves Pexara Arena ahead of the conversation.
bool rollback_needs_rebuild(const AgentState& current, const AgentState& target) {
  if (!current.arena_sid || !target.arena_sid) return false;
  if (*current.arena_sid != *target.arena_sid) return true;
  // Only the lengths are compared: 5 log entries now against 3 in the checkpoint means the session
  // went on after it.
  return current.arena_log.size() != target.arena_log.size();
}

}  // namespace

std::string restore_to_turn(Session& session, size_t turn, uint64_t now) {
  if (turn >= session.turns.size() || turn >= session.checkpoints.size()) throw no_such_turn();
  std::string restored = session.turns[turn].user;
  AgentState target = session.checkpoints[turn];
  // Compared before the move below, which overwrites the current state.
  const bool rebuild = rollback_needs_rebuild(session.state, target);
  session.state = std::move(target);
  if (rebuild) {
    std::string text = "用户回退到第 ";
    text += message_number(turn);
    text += " 条消息之前，之后的内容作废";
    session.state.rebuild.emplace("rollback", std::move(text));
  }
  session.turns.resize(turn);
  session.checkpoints.resize(turn);
  session.updated = now;
  return restored;
}

Session fork_conversation(const Session& source, size_t turn, std::string id, uint64_t now) {
  if (turn >= source.turns.size()) throw no_such_turn();
  const size_t kept = turn + 1;
  // With 3 turns, turn 1 gives kept = 2 and needs checkpoint 2; turn 2 gives kept = 3, where the
  // source's current state serves and no checkpoint is needed.
  if (kept < source.turns.size() && kept >= source.checkpoints.size()) throw no_such_turn();
  Session fork = source;
  if (kept < fork.turns.size()) {
    fork.state = fork.checkpoints[kept];
    fork.turns.resize(kept);
    fork.checkpoints.resize(kept);
  }
  if (fork.state.arena_sid) {
    std::string text = "用户从第 ";
    text += message_number(turn);
    text += " 条消息处分出新对话";
    fork.state.rebuild.emplace("fork", std::move(text));
  }
  fork.id = std::move(id);
  fork.title += " ⑂";
  fork.forked_from = source.id;
  fork.created = now;
  fork.updated = now;
  return fork;
}

}  // namespace pxk::server::agent_api
