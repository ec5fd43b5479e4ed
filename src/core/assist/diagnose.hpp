#pragma once
// The diagnosis of a failed deployment by a chat model: the machine's hardware, the request, the
// steps the engine reported, the error and the end of this deploy's server log go to the chosen
// chat model (cloud::resolve_chat_llm) in one fixed two-message prompt, and its answer comes back
// as plain text. Used by the local service's deploy jobs and by `pxk deploy`.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/deploy/events.hpp"
#include "core/hardware/hardware.hpp"
#include "core/plan.hpp"

namespace pxk::assist {

// The system message, exactly.
extern const std::string_view kDiagnosisPrompt;
inline constexpr uint32_t kDiagnosisTokens = 800;
inline constexpr size_t kLogLines = 60;

// How the hardware is probed (hardware::detect; tests count and fail probes).
using HardwareProbe = std::function<hardware::HardwareProfile(const Config&)>;

struct DeployFailure {
  nlohmann::json request;             // the request as a free-form value (keys sorted)
  std::vector<deploy::Event> events;  // what the engine reported before the failure
  std::string error;                  // the error chain text
  // When the deploy began: the newest log counts only when it was written since (after a failure
  // before any server started, it is an earlier run's log and says nothing about this one).
  std::filesystem::file_time_type began;
};

// The user message: "硬件：{hardware}\n部署请求：{request}\n执行步骤：\n{steps}\n错误：{error}\n日志末尾：\n
// {log tail}", the request written compactly and the steps the texts of the step and log events
// joined with "\n" (progress skipped).
std::string diagnosis_request(std::string_view hardware, const nlohmann::json& request,
                              const std::vector<deploy::Event>& events, std::string_view error,
                              std::string_view log_tail);

// Asks the chat model why the deploy failed and returns its answer, trimmed. In order: the chat
// model (resolve_chat_llm's error is returned before anything else happens: no probe, no call);
// the hardware (`probe`; a failing probe leaves it empty); the last 60 lines of the newest log
// when it was written since the deploy began; then one chat completion (800 tokens, no tools).
// The error and the log tail are masked as arena::redact masks (nothing cut) before they leave
// the PC. Throws the chat-completion errors, and "模型返回为空" for an answer without text.
std::string diagnose(const Context& ctx, const Plan& plan, const DeployFailure& failure,
                     const HardwareProbe& probe = hardware::detect);

}  // namespace pxk::assist
