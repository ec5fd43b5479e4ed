/*
 * Asks a chat model to explain a failed deployment. diagnose settles the endpoint first, then
 * gathers the hardware text and the log tail, either of which may come back empty without stopping
 * the work. diagnosis_request only lays the pieces out under fixed labels, so masking the error
 * and the log is done by diagnose before the call. The model's message is then reduced to trimmed
 * text, and an empty result is an error.
 */
#include "core/assist/diagnose.hpp"

#include <chrono>
#include <optional>
#include <system_error>

#include "common/error.hpp"
#include "common/json/record.hpp"
#include "common/text.hpp"
#include "core/arena/redact.hpp"
#include "core/cloud/endpoint.hpp"
#include "core/cloud/local_agent.hpp"
#include "core/paths.hpp"

namespace pxk::assist {

using nlohmann::json;

const std::string_view kDiagnosisPrompt =
    "你是 Pexara 部署助手的排障模块。用户在本机（Windows 或 Linux，见硬件信息里的系统）上用本程序部署本地大模型时失败了。"
    "根据给出的硬件、部署请求、执行步骤、错误信息和日志末尾，用简体中文回答：1) "
    "最可能的原因（一两句，指出依据）；2) 用户可以做的处理步骤（编号，最多 5 步，具体可操作）；3) "
    "是否建议改用其他部署方式或先用云端模型。不确定就直说不确定，不要编造路径、命令或版本号。总字数 300 字以内。";

namespace {

// File times come from a coarse clock: a log written just after the deploy began may carry a
// time a little before that moment.
constexpr std::chrono::seconds kFileTimeSlack{1};

std::string hardware_text(const Config& config, const HardwareProbe& probe) {
  try {
    // In this namespace `json` is the nlohmann type, so the helper namespace of the same name has
    // to be written as pxk::json.
    return pxk::json::compact(hardware::to_json(probe(config)));
  } catch (const std::exception&) {
    return "";  // the diagnosis goes on without it
  }
}

std::string log_tail(const Config& config, std::filesystem::file_time_type began) {
  const std::optional<std::filesystem::path> newest = paths::latest_log(config);
  if (!newest) return "";
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(*newest, ec);
  // With the slack of 1 s, a log written 0.7 s before `began` still counts and one written 1.5 s
  // before does not. A file whose time cannot be read is treated like an old one.
  if (ec || written + kFileTimeSlack < began) return "";
  return paths::tail_lines(*newest, kLogLines);
}

// Masked as everything else that leaves the PC, with nothing cut.
std::string masked(const Config& config, std::string_view text) {
  return arena::redact(text, text.size(), config.user_name);
}

}  // namespace

std::string diagnosis_request(std::string_view hardware, const json& request,
                              const std::vector<deploy::Event>& events, std::string_view error,
                              std::string_view log_tail) {
  std::vector<std::string> steps;
  for (const deploy::Event& e : events) {
    // Progress events are left out so that they do not crowd the reported steps out of the prompt.
    if (e.type != deploy::Event::Type::progress) steps.push_back(e.text);
  }
  std::string out = "硬件：";
  out += hardware;
  out += "\n部署请求：";
  out += pxk::json::compact(request);
  out += "\n执行步骤：\n";
  out += text::join(steps, "\n");
  out += "\n错误：";
  out += error;
  out += "\n日志末尾：\n";
  out += log_tail;
  return out;
}

std::string diagnose(const Context& ctx, const Plan& plan, const DeployFailure& failure,
                     const HardwareProbe& probe) {
  const Config& config = ctx.config();
  const cloud::LlmEndpoint endpoint = cloud::resolve_chat_llm(config, plan);
  const std::string hardware = hardware_text(config, probe);
  const std::string user = diagnosis_request(hardware, failure.request, failure.events,
                                             masked(config, failure.error),
                                             masked(config, log_tail(config, failure.began)));
  const std::vector<json> messages = {
      {{"content", kDiagnosisPrompt}, {"role", "system"}},
      {{"content", user}, {"role", "user"}},
  };
  const json message =
      cloud::local_agent::chat_completion(ctx, endpoint, messages, kDiagnosisTokens);
  // Stays empty when the message has no text content, which leads to the same error as a text of
  // blanks only. Otherwise it is a view into `message`, and the trimmed answer is copied out
  // before `message` goes away.
  std::string_view content;
  // The contains test must come first: operator[] on a const JSON object has undefined behaviour
  // for a missing key.
  if (message.is_object() && message.contains("content") && message["content"].is_string()) {
    content = message["content"].get_ref<const std::string&>();
  }
  const std::string answer(text::trim(content));
  if (answer.empty()) throw Error("模型返回为空");
  return answer;
}

}  // namespace pxk::assist
