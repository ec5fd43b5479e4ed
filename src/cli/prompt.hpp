#pragma once
// The console's one way to ask the user: the question on standard error without a line feed, the
// answer one line of the invocation's input, trimmed. An empty answer, also at the end of input,
// means leave, skip or no, as each question says.

#include <optional>
#include <string>
#include <string_view>

#include "cli/invocation.hpp"
#include "core/net/download_source.hpp"

namespace pxk::cli {

struct Answer {
  std::string text;          // trimmed; "" at the end of input
  bool input_ended = false;  // no line was left to read
};

// Asks `question` and reads one line. Throws "读取标准输入失败" when the input cannot be read.
Answer ask(const Invocation& run, std::string_view question);

// ask's trimmed text.
std::string prompt(const Invocation& run, std::string_view question);

// True when `answer` is exactly the one ASCII letter `letter`, in either case.
bool is_letter(const std::string& answer, char letter);

// The download source for a step's command: none without a question unless the command names the
// Hugging Face host and `probe` reports that host unreachable; then the three sources with the
// reachability of the other two, and "选择 [1/2/3]：" until the answer is 1 (the mirror), 2
// (ModelScope) or 3 (Hugging Face). `input_ended` when the input ended at that question.
struct MirrorChoice {
  std::optional<net::DownloadSource> source;
  bool input_ended = false;
};
MirrorChoice ask_mirror(const Invocation& run, const std::string& command,
                        const net::MirrorProbe& probe);

}  // namespace pxk::cli
