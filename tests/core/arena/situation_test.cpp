/*
 * Pins down how one turn changes the JSON record of a session. The tests drive update_situation
 * from two sides: the first table varies the action and passes a reply without a schema, the
 * second varies the reply and passes an empty action, so a wrong row points to one half of the
 * function. The third table calls set_step_status directly, which edits the record in place and
 * moves current_step along with the steps. Whole JSON values are compared, so a stray extra key
 * fails a row just as a missing one does.
 */
#include "core/arena/situation.hpp"

#include <gtest/gtest.h>

namespace pxk::arena {
namespace {

using nlohmann::json;

// Without a "schema" key no reply rule matches, so the expected records in the first table show
// the effect of the action alone.
const json kNoReply = json::object();

// All three steps begin as pending, so an expected list shows exactly which statuses a call has
// touched.
json steps3() {
  return json::array({{{"id", "s1"}, {"title", "a"}, {"status", "pending"}},
                      {{"id", "s2"}, {"title", "b"}, {"status", "pending"}},
                      {{"id", "s3"}, {"title", "c"}, {"status", "pending"}}});
}

// current_step points at s1, which makes both a move to a later step and the removal of the key
// visible in a comparison.
json deploy_with_steps() {
  return {{"kind", "deploy"}, {"steps", steps3()}, {"current_step", "s1"}};
}

// Covers what survives from the previous record. "ask" drops an earlier need, while "choose" keeps
// unrelated keys such as x and removes profile. A need that is not text, such as 5, becomes "".
// For a result, success must be the boolean true: the text "true" changes nothing. Success marks
// the steps done and removes current_step, and a record that had no steps ends with steps set to
// null.
TEST(Situation, ActionsStartOrContinueAndChangeTheSituation) {
  struct Case {
    std::string name;
    // nullopt stands for a first turn with no record. A record of the wrong type, such as a text
    // or a list, is a separate case and ends as a bare deploy record instead of an error.
    std::optional<json> previous;
    json action;
    json expected;
  };
  // No rule names "extra", so its survival shows that answer and report_issue edit an ask record
  // and do not rebuild it.
  const json ask = {{"kind", "ask"}, {"question", "q?"}, {"extra", 1}};
  // The choose rows fix where the stage comes from: the action's stage, else the record's, else
  // "framework". With stage "framework" in the record and "model" in the action, "qwen" lands in
  // choices.model and in model, while the record's own stage stays "framework". An empty stage
  // counts as given, so "2" is stored under the key "". A choices value that is not an object is
  // replaced.
  const Case cases[] = {
      {"ask starts afresh",
       json{{"kind", "deploy"}, {"need", "x"}},
       {{"action", "ask"}, {"question", "能跑吗"}, {"profile", {{"a", 1}}}},
       {{"kind", "ask"}, {"question", "能跑吗"}}},
      {"start starts afresh",
       std::nullopt,
       {{"action", "start"}, {"need", 5}},
       {{"kind", "deploy"}, {"need", ""}}},
      {"remove",
       std::nullopt,
       {{"action", "remove"}, {"need", "删掉"}, {"deployments", {"q"}}},
       {{"kind", "deploy"},
        {"purpose", "remove"},
        {"need", "删掉"},
        {"removal", {{"deployments", {"q"}}}}}},
      {"remove without deployments",
       std::nullopt,
       {{"action", "remove"}},
       {{"kind", "deploy"},
        {"purpose", "remove"},
        {"need", ""},
        {"removal", {{"deployments", nullptr}}}}},
      {"a text previous", json("old"), {{"action", "answer"}, {"text", "t"}}, {{"kind", "deploy"}}},
      {"a list previous", json::array({1}), {{"action", 7}}, {{"kind", "deploy"}}},
      {"profile dropped, other keys kept",
       json{{"kind", "deploy"}, {"profile", 1}, {"x", 2}},
       {{"action", "choose"}, {"choice", "llamacpp"}},
       {{"kind", "deploy"},
        {"x", 2},
        {"choices", {{"framework", "llamacpp"}}},
        {"framework", "llamacpp"}}},
      {"choose at the action's stage",
       json{{"kind", "deploy"}, {"stage", "framework"}},
       {{"action", "choose"}, {"stage", "model"}, {"choice", "qwen"}},
       {{"kind", "deploy"},
        {"stage", "framework"},
        {"choices", {{"model", "qwen"}}},
        {"model", "qwen"}}},
      {"choose at the situation's stage, choices a text",
       json{{"kind", "deploy"}, {"stage", "quantization"}, {"choices", "x"}},
       {{"action", "choose"}, {"choice", "Q4"}},
       {{"kind", "deploy"},
        {"stage", "quantization"},
        {"choices", {{"quantization", "Q4"}}},
        {"quantization", "Q4"}}},
      {"choose at an empty stage",
       json{{"kind", "deploy"}},
       {{"action", "choose"}, {"stage", ""}, {"choice", "2"}},
       {{"kind", "deploy"}, {"choices", {{"", "2"}}}, {"", "2"}}},
      {"answer in a deploy session",
       json{{"kind", "deploy"}, {"need", "n"}},
       {{"action", "answer"}, {"text", "8 GB"}},
       {{"kind", "deploy"}, {"need", "n"}}},
      {"answer in an ask session",
       ask,
       {{"action", "answer"}, {"text", "再问"}},
       {{"kind", "ask"}, {"question", "再问"}, {"extra", 1}}},
      {"issue in an ask session",
       ask,
       {{"action", "report_issue"}, {"step_id", "s2"}, {"error_text", "坏了"}},
       {{"kind", "ask"}, {"question", "q?"}, {"extra", 1}, {"error_text", "坏了"}}},
      {"issue in a deploy session",
       deploy_with_steps(),
       {{"action", "report_issue"}, {"step_id", "s2"}, {"error_text", "exit=1"}},
       {{"kind", "deploy"},
        {"error_text", "exit=1"},
        {"failed_step", "s2"},
        {"current_step", "s2"},
        {"steps",
         {{{"id", "s1"}, {"title", "a"}, {"status", "done"}},
          {{"id", "s2"}, {"title", "b"}, {"status", "failed"}},
          {{"id", "s3"}, {"title", "c"}, {"status", "pending"}}}}}},
      {"issue without a step",
       deploy_with_steps(),
       {{"action", "report_issue"}, {"step_id", ""}},
       [] {
         json j = deploy_with_steps();
         // The action carries no error_text, which is recorded as an empty text. The empty step_id
         // names no step, so the steps and current_step stay put and no failed_step appears.
         j["error_text"] = "";
         return j;
       }()},
      {"a failed result",
       deploy_with_steps(),
       {{"action", "report_result"}, {"success", false}},
       deploy_with_steps()},
      {"a successful result",
       deploy_with_steps(),
       {{"action", "report_result"}, {"success", true}},
       {{"kind", "deploy"},
        {"steps",
         {{{"id", "s1"}, {"title", "a"}, {"status", "done"}},
          {{"id", "s2"}, {"title", "b"}, {"status", "done"}},
          {{"id", "s3"}, {"title", "c"}, {"status", "done"}}}}}},
      {"a successful result without steps",
       json{{"kind", "deploy"}, {"current_step", "s1"}},
       {{"action", "report_result"}, {"success", true}},
       {{"kind", "deploy"}, {"steps", nullptr}}},
      {"success as text",
       deploy_with_steps(),
       {{"action", "report_result"}, {"success", "true"}},
       deploy_with_steps()},
  };
  for (const auto& k : cases) {
    // Every row shares one assertion, so the row name has to travel with the failure message.
    // EXPECT_EQ does not stop the loop, and the later rows still run.
    SCOPED_TRACE(k.name);
    EXPECT_EQ(update_situation(k.previous, k.action, kNoReply), k.expected);
  }
}

// The schema text picks the rule and must match in full: "pexararun.plan/v2" leaves the record
// untouched, as do need_info and error replies, even when the error carries an answer key.
TEST(Situation, RepliesTakeThePlanTheFixTheAnswerAndTheStage) {
  struct Case {
    std::string name;
    json previous;
    json reply;
    json expected;
  };
  // Holds the leftovers that a new plan has to clear: stage, failed_step, error_text and last_fix.
  // The old framework is there to be overwritten by the plan's engine.
  const json failed = {
      {"kind", "deploy"},
      {"framework", "quillox"},
      {"stage", "model"},
      {"failed_step", "s2"},
      {"error_text", "e"},
      {"last_fix", {{"a", 1}}},
      {"current_step", "s2"},
      {"steps", {{{"id", "s1"}, {"status", "done"}}, {{"id", "s2"}, {"status", "failed"}}}}};
  // The second step has no id, so it is named by its position, "s2", and gets an empty title; its
  // run key stays in the stored plan but not in the step list. The empty quantization is not
  // copied into the record.
  const json plan = {{"schema", "pexararun.plan/v1"},
                     {"engine", "llamacpp"},
                     {"model", "qwen"},
                     {"quantization", ""},
                     {"steps", {{{"id", "a"}, {"title", "一"}}, {{"run", "x"}}}}};
  // A plan without a usable steps list yields an empty list and leaves current_step alone, because
  // there is no first step to point at; next_steps is not a substitute. An options reply copies
  // its stage whatever the type, and a missing stage overwrites "x" with null.
  const Case cases[] = {
      {"a plan after a failure",
       failed,
       plan,
       {{"kind", "deploy"},
        {"framework", "llamacpp"},
        {"model", "qwen"},
        {"plan", plan},
        {"current_step", "a"},
        {"steps",
         {{{"id", "a"}, {"title", "一"}, {"status", "pending"}},
          {{"id", "s2"}, {"title", ""}, {"status", "pending"}}}}}},
      {"a plan whose steps are not a list",
       {{"kind", "deploy"}, {"current_step", "s9"}},
       {{"schema", "pexararun.plan/v1"}, {"engine", ""}, {"steps", "x"}},
       {{"kind", "deploy"},
        {"current_step", "s9"},
        {"steps", json::array()},
        {"plan", {{"schema", "pexararun.plan/v1"}, {"engine", ""}, {"steps", "x"}}}}},
      {"a plan with next_steps only",
       {{"kind", "deploy"}},
       {{"schema", "pexararun.plan/v1"}, {"next_steps", {{{"id", "n"}}}}},
       {{"kind", "deploy"},
        {"steps", json::array()},
        {"plan", {{"schema", "pexararun.plan/v1"}, {"next_steps", {{{"id", "n"}}}}}}}},
      {"a fix",
       {{"kind", "deploy"}},
       {{"schema", "pexararun.fix/v1"}, {"fixes", json::array()}},
       {{"kind", "deploy"},
        {"last_fix", {{"schema", "pexararun.fix/v1"}, {"fixes", json::array()}}}}},
      {"an answer",
       {{"kind", "ask"}},
       {{"schema", "pexararun.answer/v1"}, {"answer", "能"}},
       {{"kind", "ask"}, {"answer", "能"}}},
      {"an answer without text",
       {{"kind", "ask"}},
       {{"schema", "pexararun.answer/v1"}},
       {{"kind", "ask"}, {"answer", ""}}},
      {"options",
       {{"kind", "deploy"}},
       {{"schema", "pexararun.options/v1"}, {"stage", {{"n", 1}}}},
       {{"kind", "deploy"}, {"stage", {{"n", 1}}}}},
      {"options without a stage",
       {{"kind", "deploy"}, {"stage", "x"}},
       {{"schema", "pexararun.options/v1"}},
       {{"kind", "deploy"}, {"stage", nullptr}}},
      {"need_info changes nothing", failed, {{"schema", "pexararun.need_info/v1"}}, failed},
      {"an error changes nothing",
       failed,
       {{"schema", "pexararun.error/v1"}, {"answer", "x"}},
       failed},
      {"an unknown kind",
       failed,
       {{"schema", "pexararun.plan/v2"}, {"steps", json::array()}},
       failed},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(update_situation(k.previous, json::object(), k.reply), k.expected);
  }
}

// In these rows current_step ends at the first step whose status is not "done", so a failed step
// remains current. Marking s3 failed also turns the pending s1 and s2 into done, whereas marking
// s2 done leaves an earlier open step as it was.
TEST(Situation, StepStatusesMoveTheCurrentStep) {
  struct Case {
    std::string name;
    json situation;
    std::string id, status;
    json steps;
    // nullopt means the key must be gone, which happens when no step is open or when the first
    // open one has no text id, like the step with id 3.
    std::optional<std::string> current;
  };
  // There is no current_step here, so an expected "s2" can come only from the call under test.
  const json done_first = {
      {"steps", {{{"id", "s1"}, {"status", "done"}}, {{"id", "s2"}, {"status", "pending"}}}}};
  const Case cases[] = {
      {"done moves on",
       deploy_with_steps(),
       "s1",
       "done",
       {{{"id", "s1"}, {"title", "a"}, {"status", "done"}},
        {{"id", "s2"}, {"title", "b"}, {"status", "pending"}},
        {{"id", "s3"}, {"title", "c"}, {"status", "pending"}}},
       "s2"},
      {"the last pending step done",
       done_first,
       "s2",
       "done",
       {{{"id", "s1"}, {"status", "done"}}, {{"id", "s2"}, {"status", "done"}}},
       std::nullopt},
      {"failed marks the pending steps before it",
       deploy_with_steps(),
       "s3",
       "failed",
       {{{"id", "s1"}, {"title", "a"}, {"status", "done"}},
        {{"id", "s2"}, {"title", "b"}, {"status", "done"}},
        {{"id", "s3"}, {"title", "c"}, {"status", "failed"}}},
       "s3"},
      {"failed then done",
       {{"steps", {{{"id", "s1"}, {"status", "failed"}}}}},
       "s1",
       "done",
       {{{"id", "s1"}, {"status", "done"}}},
       std::nullopt},
      {"an unknown id is appended",
       done_first,
       "x",
       "running",
       {{{"id", "s1"}, {"status", "done"}},
        {{"id", "s2"}, {"status", "pending"}},
        {{"id", "x"}, {"status", "running"}}},
       "s2"},
      {"steps not a list",
       {{"steps", "x"}, {"current_step", "old"}},
       "s1",
       "done",
       {{{"id", "s1"}, {"status", "done"}}},
       std::nullopt},
      {"the first open step has no text id",
       {{"steps", {{{"id", 3}}, {{"id", "s2"}}}}},
       "s2",
       "done",
       {{{"id", 3}}, {{"id", "s2"}, {"status", "done"}}},
       std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The call modifies its argument, and the table is const, so each row works on a copy.
    json situation = k.situation;
    set_step_status(situation, k.id, k.status);
    EXPECT_EQ(situation["steps"], k.steps);
    if (k.current) {
      // The null default turns a missing key into an ordinary mismatch instead of an exception
      // that would end the whole test.
      EXPECT_EQ(situation.value("current_step", json()), *k.current);
    } else {
      // Asks for absence and not for null, since a key left behind with a null value would still
      // be part of the record.
      EXPECT_FALSE(situation.contains("current_step"));
    }
  }
}

}  // namespace
}  // namespace pxk::arena
