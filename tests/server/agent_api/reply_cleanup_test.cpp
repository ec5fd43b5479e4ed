// The clean-up of the model's reply and the guard that keeps an options card from being called a
// plan.
#include "server/agent_api/reply_cleanup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pxk::server::agent_api {
namespace {

using nlohmann::json;

// The stage is taken as JSON and not as a string, so a case can pass null for it.
json options_card(const json& stage) {
  return {{"schema", "pexararun.options/v1"}, {"result", {{"stage", stage}}}};
}

TEST(ComposeReply, DropsBulletsAndTrailingLeadIns) {
  // The first line also ends in a colon but stays, because a lead-in is dropped only when nothing
  // follows it. The bare "- " goes wherever it stands.
  EXPECT_EQ(compose_reply("Here is what I found：\n- \nThe plan is ready.\n\n", nullptr, "zh"),
            "Here is what I found：\nThe plan is ready.");
  struct Case {
    std::string reply, cleaned;
  };
  // Trailing lead-ins go one after another: "Sentence.\n接下来：\nSee below:" loses two lines. Outer
  // whitespace is trimmed, yet the inner indent of "  kept" survives. A lone "+" is no bullet
  // here, and a colon inside a line makes no lead-in.
  const std::vector<Case> cases = {
      {"", ""},
      {"  \n\t\n", ""},
      {"One.\r\nTwo.\r\n", "One.\nTwo."},
      {"  indented\n•\n * \n  kept  \n", "indented\n  kept"},
      {"Sentence.\nNext steps:  \n\n", "Sentence."},
      {"Sentence.\n接下来：\nSee below:", "Sentence."},
      {"only a lead-in:", ""},
      {"-- not a bullet\n+", "-- not a bullet\n+"},
      {"a: b\nc", "a: b\nc"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(compose_reply(c.reply, nullptr, "en"), c.cleaned) << c.reply;
}

TEST(ComposeReply, OptionsGuard) {
  struct Case {
    std::string reply;
    json card;
    std::string language, result;
  };
  // The fixed sentence replaces a reply only when the card has the options schema and the cleaned
  // text still speaks of a plan, in any letter case or as 方案. In the second case "The plan
  // follows:" is removed as a lead-in first, so the rest has no such word and is kept. Stages
  // other than framework and model, or a result that is no object, give the general wording, and
  // "fr" gets the Chinese one.
  const std::vector<Case> cases = {
      {"Pexara Arena found two frameworks.\nPick one to see the PLAN.", options_card("framework"),
       "en",
       "Pexara Arena recommends the frameworks below. Please choose one, or tell me another you "
       "would like to use."},
      {"Pexara Arena found two frameworks.\nThe plan follows:", options_card("framework"), "en",
       "Pexara Arena found two frameworks."},
      {"这是推荐的方案。", options_card("model"), "zh",
       "Pexara Arena 推荐了以下模型，请选择一个，或直接告诉我您想用的其他模型。"},
      {"A Plan.", options_card("framework"), "fr",
       "Pexara Arena 推荐了以下推理框架，请选择一个，或直接告诉我您想用的其他推理框架。"},
      {"a plan", options_card("quant"), "en",
       "Pexara Arena recommends the options below. Please choose one, or tell me another you "
       "would like to use."},
      {"a plan", options_card(nullptr), "zh",
       "Pexara Arena 推荐了以下选项，请选择一个，或直接告诉我您想用的其他选项。"},
      {"a plan",
       {{"schema", "pexararun.options/v1"}, {"result", "model"}},
       "en",
       "Pexara Arena recommends the options below. Please choose one, or tell me another you "
       "would like to use."},
      {"Confirm to run the plan.",
       {{"schema", "pexararun.plan/v1"}},
       "en",
       "Confirm to run the plan."},
      {"Pick one.", options_card("model"), "en", "Pick one."},
      {"", options_card("model"), "en", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compose_reply(c.reply, c.card, c.language), c.result) << c.reply;
  }
}

}  // namespace
}  // namespace pxk::server::agent_api
