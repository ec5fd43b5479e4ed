#pragma once
// The one printer of Pexara Arena replies on the console, and its JSON form. Everything it prints
// goes to standard output through the console-safe Output, so that a reply cannot hide what a
// step runs behind control characters.

#include <nlohmann/json.hpp>

#include "cli/output.hpp"
#include "core/arena/task_reply.hpp"

namespace pxk::cli {

// The reply as {session_id, task_id, state, summary (the message text), result (the reply
// document, null when none)}, in that order.
nlohmann::ordered_json session_summary(const arena::TaskReply& reply);

// With `json`: the session summary pretty-printed and a line feed. Otherwise the header
// "\n[会话 {id}｜{state}｜{schema}]\n", the trimmed message text, the title, summary and diagnosis
// the message does not already hold, the fixes with their steps, the notes, the questions, the
// plan steps with their commands and expectations, the answer and the endpoint. Keys missing or of
// another type are skipped; never fails.
void print_arena_reply(const arena::TaskReply& reply, bool json, Output& output);

}  // namespace pxk::cli
