#pragma once
// The situation: the program's own summary of where a Pexara Arena session stands (what the user
// wants, the choices made, the plan the service sent and the state of each of its steps, the last
// failure and fix). It is stored as the session record's `current_state` and travels with every
// action, so that the service can resume the conversation from it. A free-form JSON object: keys
// the operations here do not name are carried along; `profile` is dropped on every update.
//
// Step states are {"id", "title", "status"} with status "pending", "done", "failed" or a text the
// caller gives; `current_step` follows the first step that is not "done".

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace pxk::arena {

// The next situation after `action` (its "action" names the kind) and the reply document
// `reply_data` (an empty object when there is no reply):
//   1. the base: a new one for "ask" ({kind: "ask", question}), "start" ({kind: "deploy",
//      need}) and "remove" ({kind: "deploy", purpose: "remove", need, removal: {deployments}});
//      otherwise `previous` when it is an object, else {kind: "deploy"}; `profile` removed;
//   2. the action's change ("choose" records the choice under its stage, "answer" replaces the
//      question of an ask session, "report_issue" records the error and fails the step,
//      "report_result" with success true marks every step done);
//   3. the reply's change (a plan replaces plan, choices of engine/model/quantization and the
//      steps; a fix is kept as last_fix; an answer as answer; options set stage).
nlohmann::json update_situation(std::optional<nlohmann::json> previous,
                                const nlohmann::json& action, const nlohmann::json& reply_data);

// Sets the status of the first step whose id is `step_id` (appending {id, status} when there is
// none; `steps` made a list first when it is not one). "failed" also marks the pending steps
// before it done. Then `current_step` becomes the id of the first step not "done", or is removed
// when there is none or it has no text id.
void set_step_status(nlohmann::json& situation, const std::string& step_id,
                     const std::string& status);

// The state of the plan step `item` at 1-based `position`: its text id (else "s{position}"), its
// text title (else ""), status "pending".
nlohmann::json step_state_entry(const nlohmann::json& item, size_t position);

// step_state_entry of every item, in order.
std::vector<nlohmann::json> collect_step_states(const nlohmann::json& items);

}  // namespace pxk::arena
