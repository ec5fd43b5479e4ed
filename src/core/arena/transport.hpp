#pragma once
// The wire layer of the exchange with Pexara Arena's agent endpoint: A2A over JSON-RPC 2.0. One
// call turns every kind of failure into one error text (the local service maps some of these
// texts to HTTP statuses by their wording, so they are part of the interface); one message is
// sent with SendMessage and its task polled with GetTask until the service has finished with it.

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "core/arena/client.hpp"

namespace pxk::arena {

// The pause between two GetTask polls, and how long a task may stay submitted or working.
inline constexpr std::chrono::seconds kPollInterval{2};
inline constexpr std::chrono::seconds kReplyLimit{900};

// One JSON-RPC call to the client's agent URL: the envelope {"id": new_id(), "jsonrpc": "2.0",
// "method", "params"} POSTed with the Bearer token (require_token; its error is thrown as it is and
// nothing is sent) and "A2A-Version: 1.0". Returns a copy of the answer's "result" (null when it
// has none or is not an object). Throws, judging the status before any body byte is read:
//   "连不上 Pexara Arena" (over the HTTP client's error) when no answer arrives;
//   "Pexara Arena 限流，{} 秒后再试" for 429, with the first Retry-After value as it stands when
//     every byte of it is visible ASCII or a tab, else 60;
//   "Pexara Arena 凭据已失效，请重新登录（pxk login）" for 401;
//   "Pexara Arena 返回 HTTP {}" with the status text for any other status outside 200 to 299;
//   the JSON reader's own error for a body that is not JSON;
//   "Pexara Arena 错误：{}" with the error's "message" (empty when not a text) when the answer has
//     an "error" member of any value.
// Nothing is retried. Honours the client's stop token.
nlohmann::json a2a_call(const ArenaClient& client, const std::string& method,
                        const nlohmann::json& params);

// Sends `message` with SendMessage ({"configuration": {"returnImmediately": true}, "message"}),
// remembers the answer's task in its session record at once (remember_task: task id and agent
// URL, so the session can be queried even when the wait fails), then, while the task's state is
// exactly "TASK_STATE_SUBMITTED" or "TASK_STATE_WORKING", sleeps kPollInterval on the context's
// clock and replaces the task with the result of GetTask {"id": its id}. A settled task (any other
// state, or none) is remembered once more and returned; a SendMessage answer without "task" gives
// null. Throws the first call error unchanged, "Pexara Arena 15 分钟内没有答复，可稍后用会话号查询"
// when the task is still unsettled once kReplyLimit has passed (tested before each sleep), and
// "request cancelled" on a stop request.
nlohmann::json send_and_wait(const ArenaClient& client, const nlohmann::json& message);

}  // namespace pxk::arena
