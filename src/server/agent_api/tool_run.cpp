/*
 * Runs one assistant tool against Pexara Arena and records its outcome in the conversation's agent
 * state. run_tool takes a fresh profile, sends the action that fits the tool, then logs the turn,
 * applies the reply and reloads the session entry. The three tools that open a session reset the
 * log through open_session just before sending; the remaining branch needs a current session.
 * Messages and deployments placed in a removal action are masked first.
 */
#include "server/agent_api/tool_run.hpp"

#include <limits>
#include <utility>
#include <vector>

#include "core/arena/actions.hpp"
#include "core/arena/session_store.hpp"
#include "core/deploy/register.hpp"
#include "core/settings.hpp"
#include "server/arena_link/action_send.hpp"
#include "server/arena_link/login_check.hpp"
#include "server/arena_link/profile.hpp"

namespace pxk::server::agent_api {

namespace {

using nlohmann::json;

// The masking without the cut: a whole command line is sent.
constexpr size_t kUncut = std::numeric_limits<size_t>::max();

// The service list as it leaves the PC: a server's command line can hold its key and its paths
// the user's name, so both are masked; an entry of another shape goes as it is.
json masked_deployments(const AppState& state, std::vector<json> deployments) {
  // The vector is taken by value, so masking rewrites this function's own copy and the entries can
  // be moved out.
  json out = json::array();
  for (json& entry : deployments) {
    const auto record = entry.is_object() ? entry.find("record") : entry.end();
    if (entry.is_object() && record != entry.end() && record->is_object()) {
      const auto process = record->find("process");
      if (process != record->end() && process->is_object()) {
        // Only these two fields of `record.process` are rewritten, and only when they are strings;
        // the rest of the entry goes out unchanged.
        for (const char* key : {"command_line", "executable"}) {
          const auto field = process->find(key);
          if (field != process->end() && field->is_string()) {
            *field = arena_link::masked(state, field->get<std::string>(), kUncut);
          }
        }
      }
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// The deployments a removal may name: those registered through a Pexara Arena plan.
std::vector<json> removable_deployments(const AppState& state) {
  std::vector<json> deployments;
  try {
    deployments = deploy::list_services(state.context.config());
  } catch (const std::exception& e) {
    // A service list that cannot be read answers 400 with its cause, before any action is sent.
    throw bad_request(e);
  }
  if (deployments.empty()) throw ApiError(400, no_removable_deployments());
  return deployments;
}

// A tool that opens a new Pexara Arena session forgets the old session's actions first.
void open_session(AgentState& agent, const char* kind) {
  // `arena_sid` is left alone here; apply_result takes the new id from the reply.
  agent.arena_log.clear();
  agent.arena_kind = kind;
}

}  // namespace

ApiError bad_request(const std::exception& error) {
  // Borrows the message text that ApiError::internal builds and changes only the status.
  return ApiError(400, ApiError::internal(error).message());
}

std::string no_removable_deployments() {
  return "本地服务里没有可以移除的部署（只有在 Assistant 里部署的服务才有部署记录）";
}

json run_tool(AppState& state, AgentState& agent, const std::string& tool,
              const std::string& message, const std::optional<std::string>& stage) {
  const arena::ArenaClient client = arena_link::service_client(state.context);
  json reply;
  if (tool == "start_deployment") {
    // The profile is taken before open_session, so a failure there leaves the old session's log
    // and kind in place. The other opening tools keep the same order.
    json profile = arena_link::fresh_profile(state);
    open_session(agent, "deploy");
    reply = arena_link::send_for_reply(
        state, client, arena_link::guided_start_action(state, std::move(profile), message),
        std::nullopt);
  } else if (tool == "remove_deployment") {
    std::vector<json> deployments = removable_deployments(state);
    json profile = arena_link::fresh_profile(state);
    open_session(agent, "deploy");
    // apply_result does not touch the stage on an error reply, so without this reset a waiting
    // options stage would outlive the switch to a removal.
    agent.stage.reset();
    const json action = {{"action", "remove"},
                         {"deployments", masked_deployments(state, std::move(deployments))},
                         {"language", settings::language(state.context.config())},
                         {"need", arena_link::masked(state, message, arena_link::kGuidedNeedBytes)},
                         {"profile", std::move(profile)}};
    reply = arena_link::send_for_reply(state, client, action, std::nullopt);
  } else if (tool == "ask_arena") {
    json profile = arena_link::fresh_profile(state);
    open_session(agent, "ask");
    reply = arena_link::send_for_reply(
        state, client, arena_link::ask_action(state, std::move(profile), message), std::nullopt);
  } else {
    if (!agent.arena_sid) throw ApiError(400, "没有进行中的会话");
    const std::string session = *agent.arena_sid;
    json profile = arena_link::fresh_profile(state);
    // With a waiting stage the message is sent as a choice for that stage; without one it goes as
    // a plain answer to the same session.
    if (stage) {
      reply = arena_link::send_for_reply(
          state, client, arena_link::choose_action(state, std::move(profile), *stage, message),
          session);
    } else {
      reply = arena_link::reply_through(state, client, [&](const arena::ArenaClient& c) {
        return arena::answer(c, session, profile, message);
      });
    }
  }

  // The turn is logged only after the reply came, so a failed send adds nothing. It must precede
  // apply_result: a result reply ends the session and clears the log, and a later push would leave
  // a turn of the ended session behind.
  agent.arena_log.push_back(ArenaTurn{tool, stage, message});
  agent.apply_result(reply);
  // Read after apply_result, which may have set a new id or removed it; with no id the entry is
  // emptied too.
  agent.arena_entry = agent.arena_sid
                          ? arena::load_session(state.context.config(), *agent.arena_sid)
                          : std::nullopt;
  return reply;
}

}  // namespace pxk::server::agent_api
