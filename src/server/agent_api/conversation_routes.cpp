/*
 * Serves the requests on stored conversations. Rename, restore, fork and rating read the body,
 * load a copy of the conversation, work on it and hand the result to save_conversation. Where the
 * answer is made from the session, it is built before the save, because the session is moved into
 * that call. An ApiError thrown before the save leaves the stored conversation as it was.
 */
#include "server/agent_api/conversation_routes.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "common/json/or_null.hpp"
#include "common/text.hpp"
#include "core/state.hpp"
#include "server/agent_api/conversation_history.hpp"
#include "server/agent_api/feedback.hpp"
#include "server/agent_api/session_view.hpp"
#include "server/api_error.hpp"
#include "server/arena_link/session_reply.hpp"
#include "server/conversations/conversation_store.hpp"
#include "server/http/body.hpp"
#include "server/request_bodies.hpp"

namespace pxk::server::agent_api {

using nlohmann::json;

namespace {

constexpr size_t kTitleChars = 80;

const std::string& path_id(const http::Request& request) {
  return request.param("id");
}

// Returns the caller's own Session, so edits reach the store only through save_conversation.
Session load_or_404(AppState& state, const std::string& id) {
  std::optional<Session> session = conversations::load_conversation(state, id);
  if (!session) {
    std::string message = "没有对话 ";
    message += id;
    throw ApiError(404, std::move(message));
  }
  return std::move(*session);
}

// The admin state of this process is asked anew for each view.
json whole_view(const Session& session) {
  return session_view(session, arena_link::process_is_admin());
}

// Matching is exact, so "UP" clears the rating just as an absent one does.
std::optional<std::string> rating_of(const std::optional<std::string>& asked) {
  if (asked && (*asked == "up" || *asked == "down")) return asked;
  return std::nullopt;
}

}  // namespace

http::Response get_sessions(AppState& state) {
  return http::Response::json(200, json{{"sessions", conversations::list_conversations(state)}});
}

http::Response get_session(AppState& state, http::Request& request) {
  return http::Response::json(200, whole_view(load_or_404(state, path_id(request))));
}

http::Response delete_session(AppState& state, http::Request& request) {
  const std::string& id = path_id(request);
  conversations::delete_conversation(state, id);
  return http::Response::json(200, json{{"deleted", id}});
}

http::Response patch_session(AppState& state, http::Request& request) {
  const RenameIn in = http::read_json_body<RenameIn>(request);
  Session session = load_or_404(state, path_id(request));
  // White space goes before the cut, so it does not count towards the 80 characters, and a title
  // of spaces alone ends up empty and is refused.
  const std::string title(text::cut_chars(text::trim(in.title), kTitleChars));
  if (title.empty()) throw ApiError(400, "标题不能为空");
  session.title = title;
  const json answer = {{"id", session.id}, {"title", title}};
  conversations::save_conversation(state, std::move(session));
  return http::Response::json(200, answer);
}

http::Response post_restore(AppState& state, http::Request& request) {
  const TurnIn in = http::read_json_body<TurnIn>(request);
  Session session = load_or_404(state, path_id(request));
  std::string restored = restore_to_turn(session, in.turn, state::unix_now());
  // Built after the rollback, so the view shows the shortened conversation.
  json view = whole_view(session);
  view["restored_message"] = std::move(restored);
  conversations::save_conversation(state, std::move(session));
  return http::Response::json(200, view);
}

http::Response post_fork(AppState& state, http::Request& request) {
  const TurnIn in = http::read_json_body<TurnIn>(request);
  const Session source = load_or_404(state, path_id(request));
  Session fork =
      fork_conversation(source, in.turn, conversations::new_conversation_id(), state::unix_now());
  const json view = whole_view(fork);
  conversations::save_conversation(state, std::move(fork));
  return http::Response::json(200, view);
}

http::Response post_feedback(AppState& state, http::Request& request) {
  const FeedbackIn in = http::read_json_body<FeedbackIn>(request);
  Session session = load_or_404(state, path_id(request));
  const std::optional<std::string> rating = rating_of(in.rating);
  // Turns count from 0, so with 3 turns the valid numbers are 0 to 2; the check must come before
  // the index below.
  if (in.turn >= session.turns.size()) throw ApiError(400, "没有这一轮");
  session.turns[in.turn].rating = rating;
  // The line takes the rating from the session, so it is built after the rating is set and before
  // the session is moved into the save.
  append_feedback(state.context.config(), feedback_line(session, in.turn, state::unix_now()));
  conversations::save_conversation(state, std::move(session));
  return http::Response::json(200, json{{"ok", true}, {"rating", pxk::json::or_null(rating)}});
}

}  // namespace pxk::server::agent_api
