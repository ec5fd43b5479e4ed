/*
 * Checks a chat endpoint by using it: the request body or the current configuration yields one
 * endpoint, which is asked for its model list and then for a short chat completion. Problems with
 * the request leave as ApiError 400, while an Error caught around the two calls becomes a 200
 * answer through failed(). The model list is optional, so model_list turns its own trouble into
 * null and the chat call still runs.
 */
#include "server/agent_api/connection_test.hpp"

#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "common/json/record.hpp"
#include "common/text.hpp"
#include "core/cloud/endpoint.hpp"
#include "core/cloud/local_agent.hpp"
#include "core/settings.hpp"
#include "server/agent_api/settings_routes.hpp"
#include "server/api_error.hpp"
#include "server/http/body.hpp"
#include "server/request_bodies.hpp"

namespace pxk::server::agent_api {

using nlohmann::json;

namespace {

// Given to the client for the model list; the chat call goes through chat_completion, which is not
// handed this limit.
constexpr std::chrono::seconds kModelListLimit{20};
constexpr uint32_t kProbeTokens = 200;
constexpr size_t kReplyChars = 80;

// The endpoint the body names, or the one in use for an empty body. Throws ApiError 400.
cloud::LlmEndpoint endpoint_to_test(const AppState& state, const std::string& body) {
  const Config& config = state.context.config();
  if (text::is_ascii_blank(body)) {
    try {
      return cloud::resolve_chat_llm(config, state.plan);
    } catch (const Error& e) {
      throw ApiError(400, e.joined());
    }
  }
  LlmIn in;
  try {
    in = LlmIn::deserialize(body);
  } catch (const pxk::json::ReadError& e) {
    std::string message = "请求体不对：";
    message += e.text();
    throw ApiError(400, std::move(message));
  }
  // The input is checked against the stored settings, and the result goes into the returned
  // endpoint, not back into Settings.
  AgentLlm llm = validate_llm_in(Settings::load(config).agent_llm, in);
  return {std::move(llm.base_url), std::move(llm.model), std::move(llm.api_key), "byok"};
}

// The endpoint's model ids; null when the list cannot be had.
json model_list(const net::HttpClient& client, const cloud::LlmEndpoint& endpoint,
                const Context& ctx) {
  net::Request request;
  request.url = endpoint.base_url + "/models";
  endpoint.authorize(request);
  request.stop = ctx.stop();
  try {
    const net::Response response = client.send(request);
    if (response.status < 200 || response.status > 299) return nullptr;
    const auto parsed = pxk::json::try_read_value(response.body);
    if (!parsed) return nullptr;
    const json& list = *parsed;
    // Valid JSON without a `data` array gives an empty list, unlike a bad status or an unreadable
    // body, which give null.
    if (!list.is_object() || !list.contains("data") || !list["data"].is_array()) {
      return json::array();
    }
    return cloud::local_agent::model_ids(list["data"]);
  } catch (const std::exception&) {
    return nullptr;
  }
}

http::Response failed(const Error& e) {
  return http::Response::json(200, json{{"error", e.joined()}, {"ok", false}});
}

}  // namespace

std::string probe_reply(const json& message) {
  std::string reply;
  if (message.is_object()) {
    const auto text_at = [&](const char* key) -> std::optional<std::string> {
      if (message.contains(key) && message[key].is_string()) return message[key].get<std::string>();
      return std::nullopt;
    };
    const auto content = text_at("content");
    // Content made only of spaces counts as missing: with "  " here and "ok" as the reasoning
    // text, the reply is "ok".
    if (content && !text::is_blank(*content)) {
      reply = *content;
    } else if (const auto reasoning = text_at("reasoning_content")) {
      reply = *reasoning;
    }
  }
  // Trimming comes first, so leading white space does not use up the 80 characters.
  return std::string(text::cut_chars(text::trim(reply), kReplyChars));
}

// Scales to tenths, rounds and scales back: 1.25 s becomes 12.5, then 13, then 1.3.
double rounded_seconds(std::chrono::nanoseconds elapsed) {
  return std::round(std::chrono::duration<double>(elapsed).count() * 10) / 10;
}

http::Response post_settings_test(const AppState& state, http::Request& request) {
  // Stays outside the try blocks below, so a request that cannot be used is thrown to the caller
  // instead of becoming an ok: false answer.
  const cloud::LlmEndpoint endpoint = endpoint_to_test(state, http::read_body(request));
  const Context& ctx = state.context;
  // Taken before the model list is asked for, so `seconds` covers both calls.
  const auto start = ctx.clock().now();
  json models;
  try {
    const net::HttpClient client =
        cloud::llm_client(ctx.config(), endpoint.base_url, kModelListLimit);
    models = model_list(client, endpoint, ctx);
  } catch (const Error& e) {
    return failed(e);
  }
  json message;
  try {
    const std::vector<json> probe = {json{{"content", "Reply with: ok"}, {"role", "user"}}};
    message = cloud::local_agent::chat_completion(ctx, endpoint, probe, kProbeTokens);
  } catch (const Error& e) {
    return failed(e);
  }
  return http::Response::json(200, json{{"models", std::move(models)},
                                        {"ok", true},
                                        {"reply", probe_reply(message)},
                                        {"seconds", rounded_seconds(ctx.clock().now() - start)}});
}

}  // namespace pxk::server::agent_api
