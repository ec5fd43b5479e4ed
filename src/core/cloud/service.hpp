#pragma once
// The calls to the online model service that the plan names (its `cloud` entry), shared by the
// local service's cloud routes and the console's `cloud` commands: the model list and one
// question, with their failure texts. Each call builds its own client.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/net/http_client.hpp"
#include "core/plan.hpp"

namespace pxk::cloud {

inline constexpr std::chrono::seconds kModelListLimit{30};
inline constexpr std::chrono::seconds kQuestionLimit{180};

// What `send` returns; a request it could not send or that got no answer in time (net::HttpError)
// becomes "连不上 {online.name}" over the client's error, whose kind is kept. A stop request's
// cancellation passes unchanged.
net::Response connect_error(const std::function<net::Response()>& send, const CloudSpec& online);

// "{name} 返回 HTTP {status text}".
std::string status_error(std::string_view name, long status);

// The model ids that GET "{base_url}/models" with "Bearer <key>" lists: records::json_ids of the
// answer's `data` when that is a list, else none. Throws the client's build error, connect_error's
// text, "{name} 拒绝访问（HTTP {status}），请重新登录（pxk login）" for 401 and 403, status_error
// for any other status outside 2xx, and the JSON reader's error for a 2xx answer that is not JSON.
std::vector<std::string> list_models(const Context& ctx, const CloudSpec& online,
                                     const std::string& key);

// One question to `model`: POSTs {max_tokens, messages: [{content: message, role: "user"}], model,
// stream false, temperature 0.2} to "{base_url}/chat/completions" with "Bearer <key>" and returns
// choices[0].message.content trimmed. Throws the client's build error, connect_error's text,
// "{name} 返回 HTTP {status}：{error.message}" for a status outside 2xx (the detail empty unless
// the answer's error.message is a text), and "{name} 返回为空" for an answer without a text.
std::string ask(const Context& ctx, const CloudSpec& online, const std::string& key,
                const std::string& model, const std::string& message, uint32_t max_tokens);

}  // namespace pxk::cloud
