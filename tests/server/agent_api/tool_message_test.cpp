// The tool result message: kind sentences, which keys appear for which reply, the cuts, and
// replies of unexpected shape.
#include "server/agent_api/tool_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pxk::server::agent_api {
namespace {

using nlohmann::json;

// The count is in units and not in bytes, so 800 times "字" makes 2400 bytes.
std::string repeat(std::string_view unit, size_t times) {
  std::string s;
  for (size_t i = 0; i < times; ++i) s.append(unit);
  return s;
}

TEST(ToolMessage, KindSentenceTable) {
  const std::string plan =
      "plan: a deployment plan is ready; it runs only after the user confirms it";
  struct Case {
    json reply;
    std::string sentence;
  };
  // The purpose must be exactly "remove": "Remove", a result that is a plain string and a missing
  // result all give the ordinary plan sentence. A schema that is not text, or a reply that is not
  // an object, falls back to "answer" and raises no error.
  const std::vector<Case> cases = {
      {{{"schema", "pexararun.fix/v1"}}, "fix: Pexara Arena proposes how to fix the failed step"},
      {{{"schema", "pexararun.plan/v1"}, {"result", {{"purpose", "remove"}}}},
       "removal plan: steps that remove what the user chose from the local service; they run "
       "only after the user confirms"},
      {{{"schema", "pexararun.plan/v1"}, {"result", {{"purpose", "Remove"}}}}, plan},
      {{{"schema", "pexararun.plan/v1"}, {"result", "remove"}}, plan},
      {{{"schema", "pexararun.plan/v1"}}, plan},
      {{{"schema", "pexararun.need_info/v1"}},
       "questions: Pexara Arena needs answers before it can continue"},
      {{{"schema", "pexararun.options/v1"}},
       "options: Pexara Arena offers choices for this stage; there is no plan yet and nothing "
       "runs"},
      {{{"schema", "pexararun.answer/v1"}}, "answer"},
      {{{"schema", 7}}, "answer"},
      {json::object(), "answer"},
      {json::array(), "answer"},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_sentence(c.reply), c.sentence) << c.reply.dump();
}

TEST(ToolMessage, RemovalPlanShowsOnlyTitlesOfItsSteps) {
  // The session id and each step's id and run are given so that the test can show they are left
  // out.
  const json reply = {
      {"schema", "pexararun.plan/v1"},
      {"summary", "s"},
      {"session_id", "ctx-1"},
      {"result",
       {{"purpose", "remove"},
        {"title", "Remove qwen"},
        {"model", "qwen"},
        {"steps",
         {{{"id", "s1"}, {"title", "Stop"}, {"run", "x"}},
          {{"id", "s2"}, {"title", "Delete"}},
          {{"id", "s3"}, {"title", "Check"}}}}}},
  };
  // The engine is missing from the reply but appears as null, since a plan always lists the same
  // four keys. Comparing text pins the key order too.
  EXPECT_EQ(describe_result(reply),
            R"({"kind":"removal plan: steps that remove what the user chose from the local )"
            R"(service; they run only after the user confirms","plan":{"engine":null,"model":)"
            R"("qwen","steps":["Stop","Delete","Check"],"title":"Remove qwen"},"schema":)"
            R"("pexararun.plan/v1","summary":"s"})");
}

TEST(ToolMessage, OptionsKeepOnlyNameAndRecommended) {
  // The bare string still takes a place in the list with both values null, so the list stays as
  // long as the one in the reply; "why" is dropped.
  const json reply = {
      {"schema", "pexararun.options/v1"},
      {"summary", "pick"},
      {"result",
       {{"stage", "framework"},
        {"options",
         {{{"name", "llama.cpp"}, {"recommended", true}, {"why", "fast"}},
          {{"name", "Quillox"}},
          "bare"}}}},
  };
  EXPECT_EQ(describe_result(reply),
            R"({"kind":"options: Pexara Arena offers choices for this stage; there is no plan )"
            R"(yet and nothing runs","options":[{"name":"llama.cpp","recommended":true},)"
            R"({"name":"Quillox","recommended":null},{"name":null,"recommended":null}],)"
            R"("schema":"pexararun.options/v1","stage":"framework","summary":"pick"})");
}

TEST(ToolMessage, EveryKeyInByteOrderWithItsCut) {
  // 2000 characters of three bytes, so the cut shows whether it counts characters or bytes.
  const std::string long_summary = repeat("字", 2000);
  // Gives a plan reply options and questions as well, which shows that those keys depend on what
  // the result holds and not on the schema.
  const json reply = {
      {"schema", "pexararun.plan/v1"},
      {"summary", long_summary},
      {"result",
       {{"answer", repeat("a", 1600)},
        {"diagnosis", repeat("d", 900)},
        {"questions", {"q1", {{"id", 2}}}},
        {"options", json::array()},
        {"steps", {{{"run", "x"}}}},
        {"engine", "llama.cpp"}}},
  };
  // The cuts are 1500 for the answer and 800 for the diagnosis and the summary, counted in
  // characters: the summary keeps 2400 bytes. Questions are copied as they are, of mixed types. An
  // empty options list still appears and brings the stage with it, here null. The step without a
  // title becomes null in the plan.
  const json expected = {
      {"answer", repeat("a", 1500)},
      {"diagnosis", repeat("d", 800)},
      {"kind", "plan: a deployment plan is ready; it runs only after the user confirms it"},
      {"options", json::array()},
      {"plan",
       {{"engine", "llama.cpp"}, {"model", nullptr}, {"steps", {nullptr}}, {"title", nullptr}}},
      {"questions", {"q1", {{"id", 2}}}},
      {"schema", "pexararun.plan/v1"},
      {"stage", nullptr},
      {"summary", repeat("字", 800)},
  };
  // The JSON library keeps object keys sorted, so dumping the expected object gives the byte order
  // the message must have.
  EXPECT_EQ(describe_result(reply), expected.dump());
}

TEST(ToolMessage, RepliesOfUnexpectedShape) {
  struct Case {
    json reply;
    std::string text;
  };
  // Kind, schema and summary are present in each case: a summary that is missing or not text
  // becomes "", and the schema is repeated as it came, so 3 stays 3. Without a result object the
  // plan's steps are null and not an empty list. In the last case options, questions, answer and
  // diagnosis have wrong types and vanish, and with the options goes the stage.
  const std::vector<Case> cases = {
      // No result object: the three keys, and a plan of nulls for a plan reply.
      {{{"schema", "pexararun.plan/v1"}, {"summary", 5}, {"result", "x"}},
       R"({"kind":"plan: a deployment plan is ready; it runs only after the user confirms it",)"
       R"("plan":{"engine":null,"model":null,"steps":null,"title":null},"schema":)"
       R"("pexararun.plan/v1","summary":""})"},
      {{{"schema", nullptr}, {"result", nullptr}},
       R"({"kind":"answer","schema":null,"summary":""})"},
      {json::array({1, 2}), R"({"kind":"answer","schema":null,"summary":""})"},
      // Members of the wrong type are left out, or null where a value is always given.
      {{{"schema", 3},
        {"result",
         {{"options", "x"}, {"questions", {{"a", 1}}}, {"answer", 1}, {"diagnosis", nullptr}}}},
       R"({"kind":"answer","schema":3,"summary":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_result(c.reply), c.text) << c.reply.dump();
}

}  // namespace
}  // namespace pxk::server::agent_api
