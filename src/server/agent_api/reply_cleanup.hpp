#pragma once
// The clean-up of the routing model's short reply, which the page shows above the turn's card:
// list debris and dangling lead-ins go, and an options card is never called a plan.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace pxk::server::agent_api {

// False for a line that is only a list marker ("•", "*" or "-" once trimmed).
bool not_bullet_line(std::string_view line);

// The reply's lines (split at line feeds, a carriage return before one dropped, a final line feed
// starting no line) without the bare list markers; the others as they are, untrimmed.
std::vector<std::string> reply_lines(std::string_view reply);

// The reply without bare list markers and without trailing lines that are blank or end with ":"
// or "：", joined by line feeds and trimmed. When `last_card` (a SessionReply, or null) is an
// options reply and that text speaks of a plan ("方案", or "plan" in any letter case), it becomes
// the sentence that asks the user to choose, in `language` ("en", else Chinese), naming models,
// frameworks or options after the card's stage.
std::string compose_reply(std::string_view reply, const nlohmann::json& last_card,
                          std::string_view language);

}  // namespace pxk::server::agent_api
