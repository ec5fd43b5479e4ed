/*
 * Classifies a reply document and boils it down to a short text. schema_of reads the schema, which
 * reply_kind looks up in a fixed table and reply_summary puts before the first usable text.
 */
#include "core/arena/reply_kinds.hpp"

#include <array>
#include <utility>

#include "common/text.hpp"
#include "core/records.hpp"

namespace pxk::arena {

std::string_view schema_of(const nlohmann::json& data) {
  if (!data.is_object()) return {};
  const auto it = data.find("schema");
  if (it == data.end() || !it->is_string()) return {};
  // get_ref matters here: get would make a temporary string and leave the returned view dangling.
  return it->get_ref<const std::string&>();
}

ReplyKind reply_kind(std::string_view schema) {
  // The size must equal the number of rows. A spare row would be an empty text with `plan`, and a
  // reply without a schema would then count as a plan.
  static constexpr std::array<std::pair<std::string_view, ReplyKind>, 7> kKinds = {{
      {kPlanSchema, ReplyKind::plan},
      {kAnswerSchema, ReplyKind::answer},
      {kFixSchema, ReplyKind::fix},
      {kNeedInfoSchema, ReplyKind::need_info},
      {kOptionsSchema, ReplyKind::options},
      {kResultSchema, ReplyKind::result},
      {kErrorSchema, ReplyKind::error},
  }};
  for (const auto& [text, kind] : kKinds) {
    if (text == schema) return kind;
  }
  return ReplyKind::other;
}

std::string reply_summary(const nlohmann::json& data) {
  if (!data.is_object()) return {};
  std::string what;
  for (const char* key : {"title", "answer", "diagnosis", "stage", "error"}) {
    const auto it = data.find(key);
    // Empty texts are passed over, so an empty "title" beside a filled "error" gives the error.
    if (it != data.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      what = it->get<std::string>();
      break;
    }
  }
  if (what.empty()) {
    const auto questions = data.find("questions");
    if (questions != data.end()) what = text::join(records::json_strs(*questions), "; ");
  }
  std::string summary(schema_of(data));
  summary += ' ';
  summary += what;
  // Trimming also removes the separating space when the schema or the text is empty.
  return std::string(text::trim(text::lossy_utf8(summary)));
}

}  // namespace pxk::arena
