/*
 * Filters the routing model's text and swaps it for a fixed sentence when it speaks of a plan over
 * an options card. compose_reply drives the work: reply_lines drops bare markers, the tail is
 * popped, the rest is joined and trimmed, and only then is the plan word looked for, so a removed
 * line cannot trigger the swap.
 */
#include "server/agent_api/reply_cleanup.hpp"

#include <utility>

#include "common/json/members.hpp"
#include "common/text.hpp"
#include "core/arena/reply_kinds.hpp"

namespace pxk::server::agent_api {

namespace {

bool ends_lead_in(std::string_view line) {
  const auto end = text::trim_end(line);
  return end.ends_with(":") || end.ends_with("：");
}

// A missing or unknown stage falls through to the generic pair, so choose_sentence has a word for
// any options card.
std::pair<std::string_view, std::string_view> stage_words(const nlohmann::json& card) {
  const auto stage = json::text_member(json::member(card, "result"), "stage");
  if (stage == "model") return {"models", "模型"};
  if (stage == "framework") return {"frameworks", "推理框架"};
  return {"options", "选项"};
}

std::string choose_sentence(const nlohmann::json& card, std::string_view language) {
  const auto [english, chinese] = stage_words(card);
  std::string sentence;
  if (language == "en") {
    sentence.append("Pexara Arena recommends the ").append(english);
    sentence.append(" below. Please choose one, or tell me another you would like to use.");
  } else {
    sentence.append("Pexara Arena 推荐了以下").append(chinese);
    sentence.append("，请选择一个，或直接告诉我您想用的其他").append(chinese).append("。");
  }
  return sentence;
}

}  // namespace

bool not_bullet_line(std::string_view line) {
  const auto trimmed = text::trim(line);
  return trimmed != "•" && trimmed != "*" && trimmed != "-";
}

std::vector<std::string> reply_lines(std::string_view reply) {
  std::vector<std::string> kept;
  for (auto& line : text::split_lines(reply)) {
    if (not_bullet_line(line)) kept.push_back(std::move(line));
  }
  return kept;
}

std::string compose_reply(std::string_view reply, const nlohmann::json& last_card,
                          std::string_view language) {
  auto lines = reply_lines(reply);
  // The markers must be gone before the tail is checked: "Ready.\nChoices:\n-" arrives here as two
  // lines, because "-" was dropped, then loses "Choices:" and ends as "Ready.".
  while (!lines.empty() && (text::is_blank(lines.back()) || ends_lead_in(lines.back()))) {
    lines.pop_back();
  }
  std::string cleaned(text::trim(text::join(lines, "\n")));
  const bool options_card = json::text_member(last_card, "schema") == arena::kOptionsSchema;
  if (options_card && (cleaned.find("方案") != std::string::npos ||
                       text::to_lower(cleaned).find("plan") != std::string::npos)) {
    return choose_sentence(last_card, language);
  }
  return cleaned;
}

}  // namespace pxk::server::agent_api
