#pragma once
// Rewinding and branching a conversation at one of its turns. Pexara Arena is not asked anything
// here: where its side must follow (a session that went on after the chosen point, or a branch
// that must not go on in its source's session), the agent state is marked with a pending rebuild
// that the next chat turn carries out.
//
// Both read the checkpoint they need only when the conversation has it: a file with fewer
// checkpoints than turns (edited by hand) is refused like a turn out of range.

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/conversation.hpp"

namespace pxk::server::agent_api {

// Rolls `session` back to the moment before turn `turn` was sent: the agent state becomes
// checkpoint `turn`, that turn and every later one go with their checkpoints, and `updated`
// becomes `now`. A rollback rebuild is set when the Pexara Arena session then and now are both
// known and differ, or are the same and received actions since. Returns the rolled-back turn's
// user text. Throws ApiError 400 "没有这一轮", leaving `session` unchanged, when there is no such
// turn or checkpoint.
std::string restore_to_turn(Session& session, size_t turn, uint64_t now);

// A new conversation `id` holding turns 0 to `turn` of `source`, with the agent state as it
// stood right after that turn, the title "<source's title> ⑂", `forked_from` the source's id and
// `created` = `updated` = `now`; a fork rebuild replaces any pending one when that state follows
// a Pexara Arena session. Throws ApiError 400 "没有这一轮" when there is no such turn, or no
// checkpoint after it while a later turn exists.
Session fork_conversation(const Session& source, size_t turn, std::string id, uint64_t now);

}  // namespace pxk::server::agent_api
