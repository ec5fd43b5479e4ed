#pragma once
// The views of a conversation that the web page reads: the whole form (header and every turn) for
// opening, restoring and forking, the one-turn form (header and the turn just made) for a chat
// turn. Free-form objects, keys in byte order. Cards are copies of the stored session replies
// whose administrator flag is brought up to date; the stored conversation keeps its own.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "server/conversation.hpp"

namespace pxk::server::agent_api {

// The whole form without `turn`; the one-turn form of turn `*turn`, which must exist. `admin` is
// the process's administrator flag.
nlohmann::json session_view(const Session& session, bool admin,
                            std::optional<size_t> turn = std::nullopt);

// One view per turn, in order.
nlohmann::json turn_views(const Session& session, bool admin);

// {action, agent, cards, notice, rating, reply, turn, user} of turn number `index`.
nlohmann::json turn_view(const Turn& turn, size_t index, bool admin);

// Copies of the cards, in order; every card that has the key `admin` gets it set to `admin`,
// the others are copied unchanged.
nlohmann::json cards_with_admin(const std::vector<nlohmann::json>& cards, bool admin);

}  // namespace pxk::server::agent_api
