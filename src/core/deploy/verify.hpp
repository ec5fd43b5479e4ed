#pragma once
// Talking to a local model server after it was started: wait until it answers, then run one short
// test chat. Both calls bypass every proxy and send no user agent.

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/json/record.hpp"
#include "core/context.hpp"

namespace pxk::deploy {

// The report of one test chat.
struct ChatReply {
  std::string reply;  // trimmed, never empty
  uint64_t completion_tokens = 0;
  double seconds = 0;
  std::optional<double> tokens_per_second;  // only as the server reports it

  static const json::Schema<ChatReply>& json_schema();
  // Declared order: reply, completion_tokens, seconds, tokens_per_second (null when absent).
  nlohmann::ordered_json to_ordered_json() const;
  // Free-form value: keys in byte order.
  nlohmann::json to_json() const;

  bool operator==(const ChatReply&) const = default;
};

namespace verify {

// Each readiness request is limited to this, and to what is left of the wait; polls are this far
// apart.
inline constexpr std::chrono::seconds kRequestLimit{3};
inline constexpr std::chrono::milliseconds kPollEvery{500};

// What a caller that started the server it waits for adds to the wait. Either may be empty.
struct StartedWatch {
  // Runs before every attempt: what it throws ends the wait with that error (the server exited).
  std::function<void()> before_attempt;
  // Runs after each 2xx answer: an answer it rejects counts as none (another program answered).
  std::function<bool()> answer_counts;
};

// Polls GET `url` (with "Authorization: Bearer <key>" when `key` is given and not empty) until
// an answer with a 2xx status that `watch` lets count, every other outcome being retried silently
// after 500 ms on the context's clock. The deadline is checked between attempts, and no attempt
// lasts beyond it (measured on the context's clock). Throws
// pxk::Error "{N} 秒内服务未就绪：{url}" once `timeout` has passed (at once for a time-out of
// zero), Error::cancelled on the context's stop request, and what `watch.before_attempt` throws.
void wait_ready(const Context& ctx, std::string_view url, const std::optional<std::string>& key,
                std::chrono::seconds timeout, const StartedWatch& watch = {});

// The test chat's own limit for the whole request.
inline constexpr std::chrono::seconds kChatLimit{300};

// Sends one short chat completion to "{base_url}/chat/completions" naming `model`. Throws
// pxk::Error with the HTTP client's or JSON reader's text, "推理请求失败 HTTP {status}：{answer}"
// for a status outside 2xx, "推理返回为空：{answer}" when the answer holds no reply text. The
// context's stop token cancels the request.
ChatReply test_chat(const Context& ctx, std::string_view base_url, std::string_view model);

}  // namespace verify
}  // namespace pxk::deploy
