#include "server/agent_api/chat_turn.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/json/members.hpp"
#include "common/json/record.hpp"
#include "common/text.hpp"
#include "core/arena/reply_kinds.hpp"
#include "core/cloud/endpoint.hpp"
#include "core/cloud/local_agent.hpp"
#include "core/settings.hpp"
#include "core/state.hpp"
#include "server/agent_api/chat_prompt.hpp"
#include "server/agent_api/reply_cleanup.hpp"
#include "server/agent_api/session_view.hpp"
#include "server/agent_api/tool_message.hpp"
#include "server/agent_api/tool_run.hpp"
#include "server/agent_api/turn_routing.hpp"
#include "server/api_error.hpp"
#include "server/arena_link/session_reply.hpp"
#include "server/conversations/conversation_store.hpp"
#include "server/http/body.hpp"

namespace pxk::server::agent_api {

namespace {

constexpr size_t kMessageChars = 4000;
constexpr uint32_t kRoutingTokens = 400;
constexpr uint32_t kReplyTokens = 160;
// The answer to a client that has gone away (nobody reads it): nginx's "client closed request".
constexpr int kClientClosedRequest = 499;

// The stored conversation, or a new one when there is none to continue (the given id is not
// reused).
Session open_conversation(AppState& state, const std::optional<std::string>& id,
                          const std::string& message, uint64_t now) {
  if (id) {
    if (auto stored = conversations::load_conversation(state, *id)) return std::move(*stored);
  }
  Session session;
  session.id = conversations::new_conversation_id();
  session.title = conversations::conversation_title(message);
  session.created = now;
  return session;
}

// Marks the conversation "stopped" at once when its previous turn was cut off after its tool had
// started and it follows a Pexara Arena session.
void note_stopped_turn(AppState& state, Session& session) {
  const bool interrupted =
      state.interrupted.with([&](auto& ids) { return ids.erase(session.id) > 0; });
  if (!interrupted || !session.state.arena_sid) return;
  session.state.rebuild = std::pair<std::string, std::string>("stopped", kStoppedText);
  conversations::save_conversation(state, session);
}

// One model call: the system prompt for the agent state as it is now, then the whole history.
nlohmann::json ask_model(const AppState& state, const cloud::LlmEndpoint& endpoint,
                         const std::string& language, const AgentState& agent,
                         const nlohmann::json& tools, uint32_t max_tokens,
                         const std::string& tool_choice) {
  std::vector<nlohmann::json> messages;
  messages.reserve(agent.messages.size() + 1);
  messages.push_back({{"role", "system"}, {"content", system_prompt(language, agent)}});
  messages.insert(messages.end(), agent.messages.begin(), agent.messages.end());
  return cloud::local_agent::chat_completion(state.context, endpoint, messages, max_tokens, tools,
                                             tool_choice);
}

// Where the message goes: the tool (none when the model answered in text), the model's own tool
// call message, its text answer, and why no model routed the message.
struct Route {
  std::optional<std::string> tool;
  std::optional<nlohmann::json> kept;
  std::string reply;
  std::optional<std::string> notice;
};

// An option picked on a card answers the session without asking the model; without a usable
// model the keyword rule routes, with the reason as the notice.
Route route_message(const AppState& state, const ChatIn& in, const std::string& message,
                    const AgentState& agent, const std::optional<cloud::LlmEndpoint>& endpoint,
                    const std::optional<std::string>& endpoint_error, const std::string& language,
                    const nlohmann::json& tools) {
  Route route;
  if (in.action == "choose" && agent.arena_sid) {
    route.tool = "answer_step";
    return route;
  }
  if (!endpoint) {
    route.notice = endpoint_error;
  } else {
    try {
      auto routed = read_routing_answer(
          ask_model(state, *endpoint, language, agent, tools, kRoutingTokens, "auto"));
      route.tool = std::move(routed.tool);
      route.kept = std::move(routed.kept);
      route.reply = std::move(routed.reply);
    } catch (const std::exception& e) {
      route.notice = e.what();
    }
  }
  if (!route.tool && route.notice) route.tool = fallback_tool(message, agent);
  return route;
}

// The notes of `current` that were not among `consumed`: `current` is `consumed` with notes
// appended and perhaps the oldest dropped, so the longest end of `consumed` that begins `current`
// is what was there before.
std::vector<std::string> notes_added(const std::vector<std::string>& consumed,
                                     const std::vector<std::string>& current) {
  for (size_t kept = std::min(consumed.size(), current.size()); kept > 0; --kept) {
    if (std::equal(consumed.end() - kept, consumed.end(), current.begin())) {
      return {current.begin() + kept, current.end()};
    }
  }
  return current;
}

// What the conversation held as the turn began with it, to tell what changed meanwhile.
struct Before {
  std::vector<std::string> notes;  // consumed by the turn
  std::optional<std::string> arena_sid;
};

// What the user did to the conversation while the turn ran, taken from the cached copy into the
// turn's result: the title, the ratings, the notes left meanwhile and the end of the session the
// turn began in.
void keep_changes_made_meanwhile(AppState& state, Session& session, AgentState& agent,
                                 const Before& before) {
  state.conversations.with([&](const auto& sessions) {
    const auto found = sessions.find(session.id);
    if (found == sessions.end()) return;
    const Session& cached = found->second;
    session.title = cached.title;
    for (size_t i = 0; i < std::min(session.turns.size(), cached.turns.size()); ++i) {
      session.turns[i].rating = cached.turns[i].rating;
    }
    for (auto& note : notes_added(before.notes, cached.state.notes)) {
      agent.notes.push_back(std::move(note));
    }
    const bool closed = before.arena_sid && !cached.state.arena_sid;
    if (closed && agent.arena_sid == before.arena_sid) agent.end_arena_session();
  });
}

}  // namespace

TurnGuard::~TurnGuard() {
  if (armed_ && !done_) {
    state_.interrupted.with([this](auto& ids) { ids.insert(id_); });
  }
}

std::optional<nlohmann::json> chat_turn(AppState& state, const ChatIn& in,
                                        const ClientGone& client_gone) {
  const auto gone = [&] { return client_gone && client_gone(); };
  const Config& config = state.context.config();
  const std::string message(text::cut_chars(text::trim(in.message), kMessageChars));
  if (message.empty()) throw ApiError(400, "message 不能为空");
  const uint64_t now = state::unix_now();

  Session session = open_conversation(state, in.session_id, message, now);
  note_stopped_turn(state, session);
  const Before before{session.state.notes, session.state.arena_sid};

  TurnGuard guard(state, session.id);
  const AgentState checkpoint = session.state;
  AgentState agent = session.state;
  const std::string language = settings::language(config);
  std::vector<nlohmann::json> cards;

  agent.apply_rebuild(config);
  agent.messages.push_back({{"role", "user"}, {"content", take_user_text(agent, message)}});
  cut_history(agent.messages);

  std::optional<cloud::LlmEndpoint> endpoint;
  std::optional<std::string> endpoint_error;
  try {
    endpoint = cloud::resolve_chat_llm(config, state.plan);
  } catch (const std::exception& e) {
    endpoint_error = e.what();
  }
  const nlohmann::json tools = json::read_value(kTools);

  auto [tool, kept, reply, notice] =
      route_message(state, in, message, agent, endpoint, endpoint_error, language, tools);

  if (tool) {
    if (gone()) return std::nullopt;
    guard.arm();
    const std::string final_tool = kind_override(known_tool(*tool), agent);
    nlohmann::json result;
    try {
      result = run_tool(state, agent, final_tool, message, tool_stage(final_tool, agent));
    } catch (...) {
      guard.finish();
      throw;
    }
    const std::string call_id = tool_call_id(kept);
    agent.messages.push_back(kept ? std::move(*kept) : local_tool_call(call_id, final_tool));
    agent.messages.push_back(
        {{"role", "tool"}, {"tool_call_id", call_id}, {"content", describe_result(result)}});
    cards.push_back(std::move(result));

    const bool answer_reply = json::text_member(cards.back(), "schema") == arena::kAnswerSchema;
    if (!notice && !answer_reply && endpoint) {
      try {
        const auto answer =
            ask_model(state, *endpoint, language, agent, tools, kReplyTokens, "none");
        reply = compose_reply(json::text_member(answer, "content").value_or(""), cards.back(),
                              language);
      } catch (const std::exception&) {
        // The reply is a courtesy above the card: without it the turn stands as it is.
      }
    }
  }
  if (!reply.empty()) agent.messages.push_back({{"role", "assistant"}, {"content", reply}});

  Turn turn;
  turn.user = message;
  turn.action = in.action;
  turn.reply = reply;
  turn.cards = std::move(cards);
  turn.notice = notice;
  turn.agent = endpoint ? endpoint->summary() : nlohmann::json(nullptr);
  turn.at = now;
  if (gone()) return std::nullopt;

  keep_changes_made_meanwhile(state, session, agent, before);
  session.checkpoints.push_back(checkpoint);
  session.turns.push_back(std::move(turn));
  session.state = std::move(agent);
  session.updated = now;
  guard.finish();

  auto view = session_view(session, arena_link::process_is_admin(), session.turns.size() - 1);
  conversations::save_conversation(state, std::move(session));
  return view;
}

http::Response post_chat(AppState& state, http::Request& request) {
  const auto body = http::read_json_body<ChatIn>(request);
  const auto view = chat_turn(state, body, [&request] { return request.client_gone(); });
  if (!view) return http::Response::empty(kClientClosedRequest);
  return http::Response::json(200, *view);
}

}  // namespace pxk::server::agent_api
