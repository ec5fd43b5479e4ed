#pragma once
// The pieces every sender of an action shares, the online-agent routes and the assistant's tools
// alike: the masking of the texts that leave the PC, the action objects both build, and the send
// whose reply becomes the SessionReply (session_reply fills the caches on the way) and whose
// failure becomes the status error_status chooses.

#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/arena/client.hpp"
#include "core/arena/task_reply.hpp"
#include "server/app_state.hpp"
#include "server/arena_link/error_status.hpp"
#include "server/arena_link/session_reply.hpp"

namespace pxk::arena_link {

// The byte bounds of a guided need (also a removal's need) and of a choice.
inline constexpr size_t kGuidedNeedBytes = 2000;
inline constexpr size_t kChoiceBytes = 2000;

// `text` through arena::redact with `max_bytes` and the configured user name.
std::string masked(const server::AppState& state, std::string_view text, size_t max_bytes);

// The action objects, free-form and so written with sorted keys. `language` is the settings'
// language at the time of the call.
// {"action": "start", "guided": true, "language", "need": `need` trimmed and masked to
// kGuidedNeedBytes, left out when the trimmed need is empty, "profile"}.
nlohmann::json guided_start_action(const server::AppState& state, nlohmann::json profile,
                                   std::string_view need);
// {"action": "ask", "language", "profile", "question": masked to arena::kQuestionBytes}.
nlohmann::json ask_action(const server::AppState& state, nlohmann::json profile,
                          std::string_view question);
// {"action": "choose", "choice": masked to kChoiceBytes, "profile", "stage" unchanged}.
nlohmann::json choose_action(const server::AppState& state, nlohmann::json profile,
                             const std::string& stage, std::string_view choice);

// Runs `send` with `client`; its reply as the SessionReply, any failure as error_status's
// server::ApiError.
template <class Send>
nlohmann::json reply_through(server::AppState& state, const arena::ArenaClient& client, Send send) {
  arena::TaskReply reply;
  try {
    reply = send(client);
  } catch (const std::exception& e) {
    throw error_status(e);
  }
  return session_reply(state, std::move(reply));
}

// arena::send_action of `action` in `session` (none: a new session), without a text part.
nlohmann::json send_for_reply(server::AppState& state, const arena::ArenaClient& client,
                              const nlohmann::json& action,
                              const std::optional<std::string>& session);

}  // namespace pxk::arena_link
