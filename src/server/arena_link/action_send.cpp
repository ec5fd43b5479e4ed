/*
 * Builds the JSON of the start, ask and choose actions and sends an action on behalf of its
 * callers. The user's free texts pass through one masking helper on their way into an action, each
 * with its own byte bound. Building and sending are separate: the builders only read the state,
 * while the send also turns the reply into the answer and may fill the session caches.
 */
#include "server/arena_link/action_send.hpp"

#include <utility>

#include "common/text.hpp"
#include "core/arena/actions.hpp"
#include "core/arena/redact.hpp"
#include "core/settings.hpp"

namespace pxk::arena_link {

std::string masked(const server::AppState& state, std::string_view text, size_t max_bytes) {
  return arena::redact(text, max_bytes, state.context.config().user_name);
}

nlohmann::json guided_start_action(const server::AppState& state, nlohmann::json profile,
                                   std::string_view need) {
  nlohmann::json action = {{"action", "start"},
                           {"guided", true},
                           {"language", settings::language(state.context.config())},
                           {"profile", std::move(profile)}};
  const std::string_view trimmed = text::trim(need);
  // Trimming comes first so that a need of blanks alone counts as none. The view still points into
  // the caller's text, which masked reads here.
  if (!trimmed.empty()) action["need"] = masked(state, trimmed, kGuidedNeedBytes);
  return action;
}

nlohmann::json ask_action(const server::AppState& state, nlohmann::json profile,
                          std::string_view question) {
  // Unlike a guided need, the question is not trimmed and is sent even when empty.
  return {{"action", "ask"},
          {"language", settings::language(state.context.config())},
          {"profile", std::move(profile)},
          {"question", masked(state, question, arena::kQuestionBytes)}};
}

nlohmann::json choose_action(const server::AppState& state, nlohmann::json profile,
                             const std::string& stage, std::string_view choice) {
  return {{"action", "choose"},
          {"choice", masked(state, choice, kChoiceBytes)},
          {"profile", std::move(profile)},
          {"stage", stage}};
}

nlohmann::json send_for_reply(server::AppState& state, const arena::ArenaClient& client,
                              const nlohmann::json& action,
                              const std::optional<std::string>& session) {
  // The lambda holds references to the action and the session, which is fine because reply_through
  // calls it before returning.
  return reply_through(state, client, [&](const arena::ArenaClient& c) {
    return arena::send_action(c, action, session);
  });
}

}  // namespace pxk::arena_link
