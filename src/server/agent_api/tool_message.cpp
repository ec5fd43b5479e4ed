/*
 * Condenses one Pexara Arena reply into the short JSON text that the routing model reads as its
 * tool result. describe_result writes the fixed keys first and then adds a part for each piece the
 * reply's result holds, using the helpers to keep only names, titles or cut texts. Wrongly typed
 * values lead to null, an empty text or an absent key instead of an exception.
 */
#include "server/agent_api/tool_message.hpp"

#include "common/json/members.hpp"
#include "common/json/record.hpp"
#include "common/text.hpp"
#include "core/arena/reply_kinds.hpp"

namespace pxk::server::agent_api {

namespace {

constexpr size_t kSummaryChars = 800;
constexpr size_t kAnswerChars = 1500;
constexpr size_t kDiagnosisChars = 800;

// Both branches are const lvalues, so a reference is returned without a copy. The static null
// outlives the call, which callers need because they keep references into the result.
const nlohmann::json& result_of(const nlohmann::json& reply) {
  static const nlohmann::json kNone = nullptr;
  const auto& result = json::member(reply, "result");
  return result.is_object() ? result : kNone;
}

// get_ref throws for a value that is not a string, so callers test is_string() first.
std::string cut_text(const nlohmann::json& value, size_t max_chars) {
  return std::string(text::cut_chars(value.get_ref<const std::string&>(), max_chars));
}

}  // namespace

std::string_view kind_sentence(const nlohmann::json& reply) {
  const auto schema = json::text_member(reply, "schema").value_or("");
  if (schema == arena::kFixSchema) return "fix: Pexara Arena proposes how to fix the failed step";
  if (schema == arena::kPlanSchema) {
    // A removal arrives under the same schema as a deployment plan; only `purpose` tells them
    // apart, and a missing one reads as a deployment.
    if (json::text_member(result_of(reply), "purpose") == "remove") {
      return "removal plan: steps that remove what the user chose from the local service; they "
             "run only after the user confirms";
    }
    return "plan: a deployment plan is ready; it runs only after the user confirms it";
  }
  if (schema == arena::kNeedInfoSchema) {
    return "questions: Pexara Arena needs answers before it can continue";
  }
  if (schema == arena::kOptionsSchema) {
    return "options: Pexara Arena offers choices for this stage; there is no plan yet and "
           "nothing runs";
  }
  // Every schema not matched above, a missing one included, is presented as an answer.
  return "answer";
}

nlohmann::json option_brief(const nlohmann::json& options) {
  auto brief = nlohmann::json::array();
  if (!options.is_array()) return brief;
  for (const auto& option : options) {
    brief.push_back({{"name", json::member(option, "name")},
                     {"recommended", json::member(option, "recommended")}});
  }
  return brief;
}

nlohmann::json card_titles(const nlohmann::json& steps) {
  auto titles = nlohmann::json::array();
  if (!steps.is_array()) return titles;
  for (const auto& step : steps) titles.push_back(json::member(step, "title"));
  return titles;
}

std::string describe_result(const nlohmann::json& reply) {
  const auto& result = result_of(reply);
  const auto& summary = json::member(reply, "summary");
  nlohmann::json brief = {
      {"kind", std::string(kind_sentence(reply))},
      {"schema", json::member(reply, "schema")},
      {"summary", summary.is_string() ? cut_text(summary, kSummaryChars) : ""},
  };
  // The parts below are tested one by one and do not exclude each other: a result with both
  // options and an answer yields both keys.
  if (const auto& options = json::member(result, "options"); options.is_array()) {
    brief["stage"] = json::member(result, "stage");
    brief["options"] = option_brief(options);
  }
  if (const auto& questions = json::member(result, "questions"); questions.is_array()) {
    brief["questions"] = questions;
  }
  // The plan part depends on the schema and not on the result, so a plan reply without a usable
  // result still gets the key, with null values. Steps that are not an array give null, which
  // keeps them distinct from an empty list of titles.
  if (json::text_member(reply, "schema") == arena::kPlanSchema) {
    const auto& steps = json::member(result, "steps");
    brief["plan"] = {
        {"title", json::member(result, "title")},
        {"engine", json::member(result, "engine")},
        {"model", json::member(result, "model")},
        {"steps", steps.is_array() ? card_titles(steps) : nlohmann::json(nullptr)},
    };
  }
  if (const auto& answer = json::member(result, "answer"); answer.is_string()) {
    brief["answer"] = cut_text(answer, kAnswerChars);
  }
  if (const auto& diagnosis = json::member(result, "diagnosis"); diagnosis.is_string()) {
    brief["diagnosis"] = cut_text(diagnosis, kDiagnosisChars);
  }
  return json::compact(brief);
}

}  // namespace pxk::server::agent_api
