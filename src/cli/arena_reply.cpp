/*
 * Turns a TaskReply into console output, either as a JSON summary or as readable text. The text
 * form is gathered in one string and written at the end, and each part of the reply document is
 * tested for its type first, because a reply may hold any mix of them. Commands are escaped line
 * by line as they are added, since the final write treats the whole as prose.
 */
#include "cli/arena_reply.hpp"

#include <string>

#include "common/json/members.hpp"
#include "common/json/record.hpp"
#include "common/text.hpp"
#include "core/arena/plan_steps.hpp"

namespace pxk::cli {
namespace {

using nlohmann::json;

// Each line of a command, indented by `indent`, in the form shown for consent.
void print_run_lines(const std::string& run, const char* indent, std::string& out) {
  for (const std::string& line : text::split_lines(run))
    out.append(indent).append(text::escape_controls(line, text::Shown::command)).append("\n");
}

// A question may be a plain text or an object with "text" or "question", tried in that order.
// Anything else is shown as compact JSON instead of being dropped: {"question":"Port?"} gives
// Port?, while {"id":3} gives {"id":3}.
std::string question_text(const json& item) {
  if (item.is_string()) return item.get<std::string>();
  for (const char* key : {"text", "question"}) {
    if (auto t = pxk::json::text_member(item, key)) return *t;
  }
  return pxk::json::compact(item);
}

}  // namespace

nlohmann::ordered_json session_summary(const arena::TaskReply& reply) {
  // ordered_json keeps the order of insertion; plain nlohmann::json would sort the keys by name.
  nlohmann::ordered_json summary;
  summary["session_id"] = reply.context_id;
  summary["task_id"] = reply.task_id;
  summary["state"] = reply.state;
  summary["summary"] = reply.text;
  summary["result"] = reply.data;
  return summary;
}

void print_arena_reply(const arena::TaskReply& reply, bool json_form, Output& output) {
  if (json_form) {
    output.json(pxk::json::pretty(session_summary(reply)));
    return;
  }
  const json& doc = reply.data;
  std::string out = "\n[会话 ";
  out.append(reply.context_id).append("｜").append(reply.state).append("｜");
  out.append(arena::reply_schema(reply)).append("]\n");
  const std::string_view message = text::trim(reply.text);
  if (!message.empty()) out.append(message).append("\n");
  for (const char* key : {"title", "summary", "diagnosis"}) {
    const auto value = pxk::json::text_member(doc, key);
    // A value found anywhere in the message is left out: with the message "Plan A is ready", the
    // title "Plan A" is not printed again.
    if (value && !value->empty() && reply.text.find(*value) == std::string::npos) {
      out.append(*value).append("\n");
    }
  }
  size_t number = 0;
  // Fixes are numbered from 1 in the order of fixes_of; `arena run` asks for a fix by this number
  // and picks from the same list, so both must keep that order.
  for (const PlanFix& fix : arena::fixes_of(doc)) {
    out.append("\n  修复 ")
        .append(std::to_string(++number))
        .append("：")
        .append(fix.label)
        .append("\n");
    for (const PlanStep& step : fix.steps) {
      out.append("    - ").append(step.title).append("\n");
      print_run_lines(step.run, "        ", out);
    }
  }
  // The key is tested before it is read, because operator[] on a const json has undefined
  // behaviour for a missing key.
  if (doc.is_object() && doc.contains("notes") && doc["notes"].is_array()) {
    for (const json& note : doc["notes"]) {
      if (note.is_string()) out.append("  注意：").append(note.get<std::string>()).append("\n");
    }
  }
  if (doc.is_object() && doc.contains("questions") && doc["questions"].is_array()) {
    number = 0;
    for (const json& item : doc["questions"]) {
      out.append("  问题 ").append(std::to_string(++number)).append("：");
      out.append(question_text(item)).append("\n");
    }
  }
  for (const PlanStep& step : arena::steps_of(doc)) {
    // Plan steps show their own id and no running number; `arena run` uses the same id when it
    // reports a failed step.
    out.append("\n  [").append(step.id).append("] ").append(step.title);
    out.append(step.needs_admin ? "（需要管理员）\n" : "\n");
    print_run_lines(step.run, "      ", out);
    if (!step.expect.empty()) out.append("      期望：").append(step.expect).append("\n");
  }
  if (const auto answer = pxk::json::text_member(doc, "answer"))
    out.append("\n").append(*answer).append("\n");
  if (doc.is_object() && doc.contains("endpoint") && !doc["endpoint"].is_null()) {
    out.append("\n  端点：").append(pxk::json::compact(doc["endpoint"])).append("\n");
  }
  // A reply is text to read: its tabs and line ends stay, its commands are already escaped.
  output.out(out, text::Shown::prose);
}

}  // namespace pxk::cli
