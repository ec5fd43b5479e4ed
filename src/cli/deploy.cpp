/*
 * Runs one deployment from the console and turns its outcome into an exit code. run_command checks
 * the login, then gives deploy::deploy a sink that prints each event as it arrives, and
 * print_success reports the result. An Error from the deployment is printed first and then passed
 * to the online model for an explanation, which can itself fail without changing the exit code.
 */
#include "cli/deploy.hpp"

#include <cstdio>
#include <filesystem>

#include "common/error.hpp"
#include "common/json/record.hpp"
#include "common/text.hpp"
#include "core/arena/account.hpp"
#include "core/assist/diagnose.hpp"
#include "core/deploy/deploy.hpp"

namespace pxk::cli {

namespace {

std::string megabytes(uint64_t bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
  return text;
}

// For 1,500,000 of 6,000,000 bytes the line ends in "1.5/6.0 MB (25%)". The carriage return starts
// over on the same console line, and the trailing spaces wipe the tail of a slightly longer
// previous text.
std::string progress_line(const deploy::Progress& p) {
  std::string line = "\r  ";
  line += p.what;
  line += ": ";
  line += megabytes(p.done);
  // A total of 0 stands for an unknown size, and the percentage would divide by it.
  if (p.total != 0) {
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.0f",
                  static_cast<double>(p.done) * 100.0 / static_cast<double>(p.total));
    line += '/';
    line += megabytes(p.total);
    line += " MB (";
    line += percent;
    line += "%)   ";
  } else {
    line += " MB   ";
  }
  return line;
}

void print_success(const deploy::DeployResult& result, const Invocation& run) {
  if (run.json) {
    run.output.json(json::compact(nlohmann::json{{"deployment", result.deployment.to_json()},
                                                 {"verify", result.verify.to_json()}}));
    return;
  }
  std::string reply = result.verify.reply;
  // Line feeds become spaces so that the reply stays on its one labelled line.
  for (char& c : reply) {
    if (c == '\n') c = ' ';
  }
  std::string text = "\n\n✅ 部署完成\n  地址（OpenAI 兼容）：";
  text += result.deployment.base_url;
  text += "\n  模型名：";
  text += result.deployment.served_model;
  text += "\n  API Key：任意非空字符串\n  验证回复：";
  text += reply;
  text += '\n';
  if (result.verify.tokens_per_second) {
    char speed[64];
    std::snprintf(speed, sizeof speed, "  生成速度：%.1f tok/s\n",
                  *result.verify.tokens_per_second);
    text += speed;
  }
  run.output.out(text);
}

}  // namespace

// The sink holds a reference, so `output` must outlive it.
deploy::ProgressSink progress_printer(Output& output) {
  return [&output](const deploy::Event& event) {
    switch (event.type) {
      case deploy::Event::Type::step: {
        std::string line = "\n▶ ";
        line += event.text;
        line += '\n';
        output.err(line);
        break;
      }
      case deploy::Event::Type::progress:
        output.err_overwriting(progress_line(event.progress));
        break;
      case deploy::Event::Type::log: {
        std::string line = "  ";
        line += event.text;
        line += '\n';
        output.err(line, text::Shown::prose);
        break;
      }
    }
  };
}

int run_command(const command::Deploy& d, const Invocation& run) {
  // Stands before the try block, so its error goes to the caller and starts no diagnosis.
  arena::signed_in_me(arena::ArenaClient(run.context));
  const deploy::DeployRequest request{d.framework, d.model, d.backend, d.port};
  // Read before the deployment starts, so the diagnosis is given the beginning of this very
  // attempt, in the clock that file modification times use.
  const auto began = std::filesystem::file_time_type::clock::now();
  std::string error;
  try {
    print_success(deploy::deploy(run.context, run.plan, request, progress_printer(run.output)),
                  run);
    return 0;
  } catch (const Error& e) {
    error = e.joined();
  }
  std::string text = "\n\n❌ 部署失败：";
  text += error;
  text += "\n\n正在请在线模型分析原因……\n";
  run.output.err(text);
  try {
    std::string answer = "\n";
    answer += assist::diagnose(run.context, run.plan, {request.to_json(), {}, error, began});
    answer += '\n';
    run.output.err(answer, text::Shown::prose);
  } catch (const Error& e) {
    std::string line = "（未能在线分析：";
    line += e.joined();
    line += "）\n";
    run.output.err(line);
  }
  return 1;
}

}  // namespace pxk::cli
