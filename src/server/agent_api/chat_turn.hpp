#pragma once
// One chat turn of the assistant: the user's message becomes at most one Pexara Arena action,
// chosen by the routing model with the four tools (or by the keyword rule when no model can be
// asked), and a short reply the model writes above the action's card. The turn is stored with a
// checkpoint, the agent state as it was before the turn.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "server/app_state.hpp"
#include "server/http/message.hpp"
#include "server/request_bodies.hpp"

namespace pxk::server::agent_api {

// What the turn saves in front of a conversation whose previous turn was stopped after its tool
// had started (the rebuild kind "stopped").
inline constexpr std::string_view kStoppedText =
    "用户中途停止了上一句话，A2A 那边可能已往前走，回到停止前";

// Notes a turn abandoned after its tool was started: when released armed and not done, the
// conversation id goes into AppState::interrupted, so that the next turn of that conversation
// continues in a copy of the Pexara Arena session record.
class TurnGuard {
 public:
  TurnGuard(AppState& state, std::string id) : state_(state), id_(std::move(id)) {}
  ~TurnGuard();
  TurnGuard(const TurnGuard&) = delete;
  TurnGuard& operator=(const TurnGuard&) = delete;

  void arm() { armed_ = true; }
  void finish() { done_ = true; }

 private:
  AppState& state_;
  std::string id_;
  bool armed_ = false;
  bool done_ = false;
};

// Asked at the turn's check points (before the tool runs, before the commit): true once the
// client has gone away.
using ClientGone = std::function<bool()>;

// Runs the turn and returns the one-turn view of the conversation (the turn just stored), or none
// when the client went away at a check point: nothing of the turn is stored then, and a turn that
// had started its tool is noted as interrupted. Throws ApiError: 400 "message 不能为空" for a
// message that is blank, and the tool's error (the conversation stays as it was).
//
// Whatever the user did to the conversation while the turn ran is kept in what it stores: notes
// left meanwhile (after those the turn consumed), the title, the turns' ratings, and a Pexara
// Arena session closed meanwhile (when the turn still follows that session).
std::optional<nlohmann::json> chat_turn(AppState& state, const ChatIn& in,
                                        const ClientGone& client_gone = {});

// POST /api/v1/agent/chat: the ChatIn body, then the turn; 200 with its view.
http::Response post_chat(AppState& state, http::Request& request);

}  // namespace pxk::server::agent_api
