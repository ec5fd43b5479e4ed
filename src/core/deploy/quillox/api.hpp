#pragma once
// The management API of a running Quillox server, under "http://127.0.0.1:<port>/api/v1": the
// install request (the server installs its llama.cpp backend) and the pull request (it downloads a
// model), both answered as event streams, and the load request, answered with one JSON body.
// Every call goes straight to 127.0.0.1: no proxy, no user agent, no redirects.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/deploy/events.hpp"

namespace pxk::deploy::quillox {

// "http://127.0.0.1:{port}/api/v1".
std::string api_base(uint16_t port);

// A stream that sends no byte for this long has stalled (a server that hangs must not hang the
// deploy with it).
inline constexpr std::chrono::seconds kStreamStall{120};

struct StreamOptions {
  std::chrono::seconds stall = kStreamStall;
  std::stop_token stop;
};

// POSTs `body` as JSON to api_base(port) + `path` and reads the event stream of the answer as it
// arrives (see event_stream.hpp), emitting one `progress` event per progress block, what being
// "{label} {file}". Returns once the body has ended after a "complete" block. Throws pxk::Error:
// - "{label} 失败 HTTP {status}：{answer text}" for a status outside 200-299;
// - "{label} 失败：{error}" at the first error block (the rest is not read);
// - "{label} 未完成（连接提前结束）" for a body that ends without a complete block;
// - "{label} 中断：{N} 秒没有收到数据" over the client's error when the answer stalls;
// - the HTTP client's own error, unchanged, for every other transport failure.
void post_stream(uint16_t port, std::string_view path, std::string_view label,
                 nlohmann::json body, const ProgressSink& sink, const StreamOptions& options = {});

// The install and pull bodies, keys in byte order when written.
nlohmann::json install_body(std::string_view backend);
nlohmann::json pull_body(std::string_view model_name);

// The load request's own limit for the whole request.
inline constexpr std::chrono::seconds kLoadLimit{900};

// POSTs the load request to api_base(port) + "/load": `model_name`, and `llamacpp_backend` unless
// the backend is exactly "auto". Throws the HTTP client's error unchanged (the 900 s limit
// included), or "/load 失败 HTTP {status}：{answer as compact JSON, null when no JSON}" for a
// status outside 200-299.
void load_model(uint16_t port, std::string_view model_name, std::string_view backend,
                std::stop_token stop = {});

}  // namespace pxk::deploy::quillox
