/*
 * Asks the user questions and reads the answers line by line from the run's input. Questions go to
 * standard error, which keeps them out of what a command prints on standard output. The yes-or-no
 * style helpers and the download source menu build on the same ask, so trimming and the end of
 * input are handled in one place.
 */
#include "cli/prompt.hpp"

#include <istream>

#include "common/error.hpp"
#include "common/text.hpp"

namespace pxk::cli {

Answer ask(const Invocation& run, std::string_view question) {
  run.output.err(question);
  std::string line;
  // A last line without a line feed still counts as read; getline fails only when nothing was
  // left. The end of input is then reported through the flag, while a broken stream throws.
  if (!std::getline(run.input, line)) {
    if (run.input.bad()) throw Error("读取标准输入失败");
    return {std::string(text::trim(text::lossy_utf8(line))), true};
  }
  return {std::string(text::trim(text::lossy_utf8(line))), false};
}

std::string prompt(const Invocation& run, std::string_view question) {
  return ask(run, question).text;
}

bool is_letter(const std::string& answer, char letter) {
  // The answer is lowered but the letter is not, so callers must pass a lowercase letter: 'y'
  // accepts "y" and "Y", whereas 'Y' would match nothing.
  return answer.size() == 1 && text::ascii_lower(answer) == std::string(1, letter);
}

MirrorChoice ask_mirror(const Invocation& run, const std::string& command,
                        const net::MirrorProbe& probe) {
  const Hosts& hosts = run.context.config().hosts;
  const auto reach = net::source_choice_needed(hosts, command, probe);
  if (!reach) return {};
  const auto state = [](bool ok) { return ok ? "可连接" : "连不上"; };
  std::string text = "本机连不上 ";
  text.append(hosts.hugging_face).append("。这一步要下载模型文件，请选择下载源：\n");
  text.append("  1. ")
      .append(hosts.hf_mirror)
      .append("（社区镜像，")
      .append(state((*reach)[1].ok))
      .append("）\n");
  text.append("  2. 魔搭 ").append(hosts.modelscope_files).append("（同名仓库的同一文件，");
  text.append(state((*reach)[2].ok)).append("）\n");
  text.append("  3. 仍用 ").append(hosts.hugging_face).append("（例如您已配好代理）\n");
  run.output.err(text);
  for (;;) {
    const Answer answer = ask(run, "选择 [1/2/3]：");
    if (answer.text == "1") return {net::DownloadSource::HfMirror, false};
    if (answer.text == "2") return {net::DownloadSource::ModelScope, false};
    if (answer.text == "3") return {net::DownloadSource::HuggingFace, false};
    // Tested after the three choices, and needed to leave the loop: once the input has ended, each
    // further ask would return an empty answer at once. Any other answer repeats the question.
    if (answer.input_ended) return {std::nullopt, true};
  }
}

}  // namespace pxk::cli
