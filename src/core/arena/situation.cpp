/*
 * Moves the JSON description of a session forward by one action and its reply. update_situation
 * picks a starting object, applies the action and then the reply, so where both set a key the
 * reply has the last word. Plan steps start as pending, and set_step_status changes one of them
 * and points `current_step` at the first step not done. A plan reply replaces the step list.
 */
#include "core/arena/situation.hpp"

#include <algorithm>
#include <utility>

#include "common/json/members.hpp"
#include "core/arena/reply_kinds.hpp"

namespace pxk::arena {
namespace {

using Json = nlohmann::json;

// The text under `key`, or empty text.
std::string text_of(const Json& value, const char* key) {
  return json::text_member(value, key).value_or("");
}

// "ask", "start" and "remove" begin afresh and drop the previous situation. Other actions continue
// it, or begin with a bare deploy when there is none.
Json base_situation(std::optional<Json> previous, const Json& action) {
  const std::string kind = text_of(action, "action");
  if (kind == "ask") return {{"kind", "ask"}, {"question", text_of(action, "question")}};
  if (kind == "start") return {{"kind", "deploy"}, {"need", text_of(action, "need")}};
  if (kind == "remove") {
    const Json deployments = action.is_object() ? action.value("deployments", Json()) : Json();
    return {{"kind", "deploy"},
            {"purpose", "remove"},
            {"need", text_of(action, "need")},
            {"removal", {{"deployments", deployments}}}};
  }
  if (previous && previous->is_object()) return std::move(*previous);
  return {{"kind", "deploy"}};
}

void choose(Json& situation, const Json& action) {
  // The action's own stage wins, then the one an options reply left in the situation, then
  // "framework".
  std::string stage = "framework";
  if (const auto given = json::text_member(action, "stage")) {
    stage = *given;
  } else if (const auto current = json::text_member(situation, "stage")) {
    stage = *current;
  }
  // Writing by key into a text or a list would throw, so anything but an object is replaced first.
  if (!situation["choices"].is_object()) situation["choices"] = Json::object();
  const std::string choice = text_of(action, "choice");
  // The choice is stored twice: stage "model" with choice "m1" sets both choices.model and model,
  // the latter a key take_plan may overwrite.
  situation["choices"][stage] = choice;
  situation[stage] = choice;
}

void report_issue(Json& situation, const Json& action) {
  situation["error_text"] = text_of(action, "error_text");
  const std::string step_id = text_of(action, "step_id");
  // An issue without a step id, or one reported in an "ask" situation, records its text alone.
  if (text_of(situation, "kind") == "deploy" && !step_id.empty()) {
    situation["failed_step"] = step_id;
    set_step_status(situation, step_id, "failed");
  }
}

void report_result(Json& situation, const Json& action) {
  // Only JSON true closes the steps. A missing key, false or the text "true" changes nothing.
  if (!action.is_object() || action.value("success", Json()) != true) return;
  Json& steps = situation["steps"];
  if (steps.is_array()) {
    for (Json& step : steps) {
      if (step.is_object()) step["status"] = "done";
    }
  }
  situation.erase("current_step");
}

void action_change(Json& situation, const Json& action) {
  const std::string kind = text_of(action, "action");
  if (kind == "choose") {
    choose(situation, action);
  } else if (kind == "answer") {
    // In an "ask" situation the user's answer becomes the new question. In a deploy it changes
    // nothing by itself.
    if (text_of(situation, "kind") == "ask") situation["question"] = text_of(action, "text");
  } else if (kind == "report_issue") {
    report_issue(situation, action);
  } else if (kind == "report_result") {
    report_result(situation, action);
  }
}

void take_plan(Json& situation, const Json& plan) {
  situation["plan"] = plan;
  // These keys describe the selection stage and the last failure before this plan, and would be
  // stale beside its new steps.
  for (const char* key : {"stage", "failed_step", "error_text", "last_fix"}) situation.erase(key);
  // Each pair is the situation's key and the plan's key. A value the plan leaves out or empty
  // keeps the earlier choice.
  for (const auto& [to, from] : {std::pair{"framework", "engine"}, std::pair{"model", "model"},
                                 std::pair{"quantization", "quantization"}}) {
    const std::string value = text_of(plan, from);
    if (!value.empty()) situation[to] = value;
  }
  const auto steps = plan.find("steps");
  const std::vector<Json> states = collect_step_states(steps != plan.end() ? *steps : Json());
  // front() needs a non-empty list. step_state_entry puts an "id" in each entry, so at() finds it.
  if (!states.empty()) situation["current_step"] = states.front().at("id");
  situation["steps"] = states;
}

void reply_change(Json& situation, const Json& reply) {
  switch (reply_kind(schema_of(reply))) {
    case ReplyKind::plan:
      take_plan(situation, reply);
      break;
    case ReplyKind::fix:
      situation["last_fix"] = reply;
      break;
    case ReplyKind::answer:
      situation["answer"] = text_of(reply, "answer");
      break;
    case ReplyKind::options:
      // value() throws on a non-object, but this case is reached only when schema_of found a
      // schema in an object. A missing stage is stored as null, which choose treats as not given.
      situation["stage"] = reply.value("stage", Json());
      break;
    case ReplyKind::need_info:
    case ReplyKind::result:
    case ReplyKind::error:
    case ReplyKind::other:
      break;
  }
}

}  // namespace

Json update_situation(std::optional<Json> previous, const Json& action, const Json& reply_data) {
  Json situation = base_situation(std::move(previous), action);
  // Only a situation carried over from before can hold this key; the fresh ones are built without
  // it.
  situation.erase("profile");
  action_change(situation, action);
  reply_change(situation, reply_data);
  return situation;
}

// With s1, s2 and s3 pending, "failed" for s2 makes s1 done and s2 failed, and `current_step`
// becomes s2. An id not in the list is appended without a title.
void set_step_status(Json& situation, const std::string& step_id, const std::string& status) {
  Json& steps = situation["steps"];
  if (!steps.is_array()) steps = Json::array();
  const auto is_step = [&step_id](const Json& entry) {
    return json::text_member(entry, "id") == step_id;
  };
  const auto found = std::find_if(steps.begin(), steps.end(), is_step);
  if (found != steps.end()) {
    (*found)["status"] = status;
  } else {
    steps.push_back({{"id", step_id}, {"status", status}});
  }
  if (status == "failed") {
    // A step that failed was reached, so pending steps before it are taken as done. Other statuses
    // stay, and the loop stops at the step itself.
    for (auto it = steps.begin(); it != steps.end() && !is_step(*it); ++it) {
      if (json::text_member(*it, "status") == "pending") (*it)["status"] = "done";
    }
  }
  // A step without a text status counts as open, because an empty optional differs from "done".
  const auto open = std::find_if(steps.begin(), steps.end(), [](const Json& entry) {
    return json::text_member(entry, "status") != "done";
  });
  const std::optional<std::string> id =
      open != steps.end() ? json::text_member(*open, "id") : std::nullopt;
  // When all steps are done, or the open one has no text id, there is nothing to point at and the
  // key is removed.
  if (id) {
    situation["current_step"] = *id;
  } else {
    situation.erase("current_step");
  }
}

// The default id follows the same scheme as read_plan_step, so a step run as s2 finds its entry
// here.
Json step_state_entry(const Json& item, size_t position) {
  std::string id = "s";
  id += std::to_string(position);
  return {{"id", json::text_member(item, "id").value_or(id)},
          {"title", text_of(item, "title")},
          {"status", "pending"}};
}

std::vector<Json> collect_step_states(const Json& items) {
  std::vector<Json> states;
  if (!items.is_array()) return states;
  for (size_t i = 0; i < items.size(); ++i) states.push_back(step_state_entry(items[i], i + 1));
  return states;
}

}  // namespace pxk::arena
