// Reading Pexara Arena replies: the task into a TaskReply, its kind and summary, and the plan
// steps and fixes of its document.
#include <gtest/gtest.h>

#include "core/arena/plan_steps.hpp"
#include "core/arena/reply_kinds.hpp"
#include "core/arena/task_reply.hpp"

namespace pxk::arena {
namespace {

using nlohmann::json;

// Both arguments are plain JSON, so a case can put an object where the parts list belongs or a
// number where the state text belongs.
json task_with(const json& parts, const json& state = "TASK_STATE_COMPLETED") {
  return {{"id", "task-7"},
          {"contextId", "ctx-7"},
          {"status", {{"state", state}, {"message", {{"role", "ROLE_AGENT"}, {"parts", parts}}}}}};
}

// A text part comes before the data, which shows that the data is found behind it and that this
// text does not leak into the summaries.
json data_task(const json& data) {
  return task_with(json::array({{{"text", "回复"}}, {{"data", data}}}));
}

std::vector<std::string> ids_of(const std::vector<PlanStep>& steps) {
  std::vector<std::string> out;
  for (const auto& s : steps) out.push_back(s.id);
  return out;
}

// The state loses its TASK_STATE_ prefix, even a doubled one, and is lowercased beyond ASCII, so
// TASK_STATE_ÄRGER gives ärger. Text parts are joined with a line feed, and a part whose text is a
// number is left out. The first data part decides even when it is null: an object in a later part
// is not taken instead.
TEST(TaskReply, ReadsIdsStateTextsAndTheFirstDataPart) {
  struct Case {
    std::string name;
    json task;
    std::string state, text;
    json data;
  };
  const json object = {{"schema", "x"}};
  const Case cases[] = {
      {"text, data, text",
       task_with(json::array({{{"text", "a"}}, {{"data", object}}, {{"text", "b"}}})), "completed",
       "a\nb", object},
      {"a number text is skipped", task_with(json::array({{{"text", 5}}, {{"text", "b"}}})),
       "completed", "b", nullptr},
      {"a first null data wins", task_with(json::array({{{"data", nullptr}}, {{"data", object}}})),
       "completed", "", nullptr},
      {"parts not a list", task_with(json::object()), "completed", "", nullptr},
      {"a doubled prefix", task_with(json::array(), "TASK_STATE_TASK_STATE_X"), "x", "", nullptr},
      {"no prefix", task_with(json::array(), "Working"), "working", "", nullptr},
      {"full Unicode lowercase", task_with(json::array(), "TASK_STATE_ÄRGER"), "ärger", "",
       nullptr},
      {"no state", task_with(json::array(), 3), "", "", nullptr},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const TaskReply reply = parse_task(k.task);
    EXPECT_EQ(reply.context_id, "ctx-7");
    EXPECT_EQ(reply.task_id, "task-7");
    EXPECT_EQ(reply.state, k.state);
    EXPECT_EQ(reply.text, k.text);
    EXPECT_EQ(reply.data, k.data);
  }
  // Wrong types are read as empty text: a number for the id, null for the context, and a plain
  // text where the status object should be.
  const TaskReply odd = parse_task({{"id", 1}, {"contextId", nullptr}, {"status", "done"}});
  EXPECT_EQ(odd.task_id, "");
  EXPECT_EQ(odd.context_id, "");
  EXPECT_EQ(odd.state, "");
  // A task that is not an object at all still parses, and its data is null.
  EXPECT_TRUE(parse_task(json::array()).data.is_null());
}

// One document is passed through each reader in turn, so a change to one reply kind shows in its
// schema, kind, summary, steps and fixes together. The kind needs the exact schema name:
// pexararun.results/v1 is other, although it differs from the result schema by one letter.
TEST(TaskReply, EachKindGivesItsSchemaSummaryStepsAndFixes) {
  struct Case {
    std::string name;
    json task;
    ReplyKind kind;
    std::string schema, summary;
    std::vector<std::string> steps;
    std::vector<std::string> fixes;  // "id:label:step ids"
  };
  const json step = {{"id", "s1"}, {"title", "装驱动"}, {"run", "winget install x"}};
  // A summary is the schema, a space and the first usable text of the document. An empty title
  // gives way to answer, and a numeric stage gives way to error. The summary key is not used, so
  // the second plan and the result show their schema alone. Questions are joined with "; " after
  // numbers and objects are dropped. Only the ends are trimmed at last: a stage with spaces around
  // it leaves two spaces after the schema.
  const Case cases[] = {
      {"plan",
       data_task({{"schema", "pexararun.plan/v1"},
                  {"title", "Install"},
                  {"steps", {step, {{"title", "无编号"}}}}}),
       ReplyKind::plan,
       "pexararun.plan/v1",
       "pexararun.plan/v1 Install",
       {"s1", "s2"},
       {}},
      {"second plan, steps under next_steps",
       data_task({{"schema", "pexararun.plan/v1"},
                  {"title", ""},
                  {"summary", "换一个"},
                  {"steps", nullptr},
                  {"next_steps", {step}}}),
       ReplyKind::plan,
       "pexararun.plan/v1",
       "pexararun.plan/v1",
       {"s1"},
       {}},
      {"fix",
       data_task({{"schema", "pexararun.fix/v1"},
                  {"diagnosis", "驱动太旧"},
                  {"fixes",
                   {{{"label", "更新"}, {"fix_steps", {step}}},
                    {{"id", "g"}, {"steps", json::array()}}}}}),
       ReplyKind::fix,
       "pexararun.fix/v1",
       "pexararun.fix/v1 驱动太旧",
       {},
       {"f1:更新:s1", "g::"}},
      {"need_info",
       data_task({{"schema", "pexararun.need_info/v1"},
                  {"questions", {"显存多大？", 8, "哪个模型？", {{"text", "q"}}}}}),
       ReplyKind::need_info,
       "pexararun.need_info/v1",
       "pexararun.need_info/v1 显存多大？; 哪个模型？",
       {},
       {}},
      {"options",
       data_task({{"schema", "pexararun.options/v1"}, {"stage", 2}, {"error", "e1"}}),
       ReplyKind::options,
       "pexararun.options/v1",
       "pexararun.options/v1 e1",
       {},
       {}},
      {"answer",
       data_task({{"schema", "pexararun.answer/v1"}, {"title", ""}, {"answer", "可以"}}),
       ReplyKind::answer,
       "pexararun.answer/v1",
       "pexararun.answer/v1 可以",
       {},
       {}},
      {"result",
       data_task({{"schema", "pexararun.result/v1"}, {"summary", "结束"}}),
       ReplyKind::result,
       "pexararun.result/v1",
       "pexararun.result/v1",
       {},
       {}},
      {"error",
       data_task({{"schema", "pexararun.error/v1"}, {"error", "session_not_found"}}),
       ReplyKind::error,
       "pexararun.error/v1",
       "pexararun.error/v1 session_not_found",
       {},
       {}},
      {"an unknown kind",
       data_task({{"schema", "pexararun.results/v1"}, {"stage", " 模型 "}}),
       ReplyKind::other,
       "pexararun.results/v1",
       "pexararun.results/v1  模型",
       {},
       {}},
      {"no schema",
       data_task({{"answer", " 只有答案 "}}),
       ReplyKind::other,
       "",
       "只有答案",
       {},
       {}},
      {"no data part",
       task_with(json::array({{{"text", "只有文字"}}})),
       ReplyKind::other,
       "",
       "",
       {},
       {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // All the readers below work on this one parsed reply. reply_schema takes the reply itself,
    // while the summary, steps and fixes are read from its data, which is null when the task has
    // no data part.
    const TaskReply reply = parse_task(k.task);
    EXPECT_EQ(reply_schema(reply), k.schema);
    EXPECT_EQ(reply_kind(reply_schema(reply)), k.kind);
    EXPECT_EQ(reply_summary(reply.data), k.summary);
    // Steps inside a fix do not count as steps of the document, so the fix case expects none here.
    EXPECT_EQ(ids_of(steps_of(reply.data)), k.steps);
    std::vector<std::string> fixes;
    for (const auto& fix : fixes_of(reply.data)) {
      // Just the first step's id is compared, and a fix without steps ends in a bare colon. The
      // fix that brings its own id g but no label or steps therefore reads "g::", while the one
      // without an id is numbered f1.
      fixes.push_back(fix.id + ":" + fix.label + ":" + (fix.steps.empty() ? "" : fix.steps[0].id));
    }
    EXPECT_EQ(fixes, k.fixes);
  }
}

TEST(ReplySummary, DocumentsThatAreEmptyOrNotObjectsGiveEmptyText) {
  // Covers null, an empty object, a list and a bare text; the last two must not be indexed by key.
  for (const json& data : {json(), json::object(), json::array({1}), json("plan")}) {
    EXPECT_EQ(reply_summary(data), "") << data.dump();
  }
  // The sole question is an object and gives no text, so the schema remains, without the space
  // that would have come before the question.
  EXPECT_EQ(reply_summary({{"schema", "k"}, {"questions", {{{"text", "q"}}}}}), "k");
}

}  // namespace
}  // namespace pxk::arena
