#pragma once
// One non-streaming chat-completions request to a chat model: no retry, a new client per call.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/cloud/endpoint.hpp"
#include "core/context.hpp"

namespace pxk::cloud::local_agent {

// Limit of one whole chat request.
inline constexpr std::chrono::seconds kChatLimit{120};

// POSTs {model, messages, max_tokens, temperature 0.2, stream false} (sorted keys; `tools`, and
// with it `tool_choice`, when given; chat_template_kwargs {"enable_thinking": false} for the
// service's model) to base_url + "/chat/completions", with "Bearer <key>" when the key is not
// empty, and returns `message` of the first choice. Fails with "连不上本地 agent 模型 {base_url}"
// (the transport error as cause) when no answer head arrives, "本地 agent 模型返回 HTTP {status}：
// {detail}" for a status outside 2xx (detail: the body's error.message or error text, cut to 300
// characters), "本地 agent 模型返回格式不对" for a 2xx answer without a non-null message. A stop
// request of `ctx` ends the call with the cancellation error.
nlohmann::json chat_completion(const Context& ctx, const LlmEndpoint& endpoint,
                               const std::vector<nlohmann::json>& messages, uint32_t max_tokens,
                               const std::optional<nlohmann::json>& tools = std::nullopt,
                               const std::optional<std::string>& tool_choice = std::nullopt);

// The ids of a model list (the array under the list answer's `data`): the string `id` of each
// element that is an object with one, in order, at most `limit` of them; other elements are
// skipped and not counted.
nlohmann::json model_ids(const nlohmann::json& data, size_t limit = 50);

}  // namespace pxk::cloud::local_agent
