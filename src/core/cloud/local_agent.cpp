/*
 * Sends one chat request and reduces whatever comes back to the first choice's message or an
 * Error. The answer is judged in a fixed order: transport, then status, then shape. A body that is
 * broken off or is not JSON is carried as null, so the later checks need no special case for it.
 */
#include "core/cloud/local_agent.hpp"

#include <optional>

#include "common/error.hpp"
#include "common/json/record.hpp"
#include "common/text.hpp"
#include "core/net/http_status.hpp"
#include "core/records.hpp"

namespace pxk::cloud::local_agent {

using nlohmann::json;

namespace {

constexpr size_t kDetailChars = 300;

// A tool_choice given without tools is dropped, so the body never names a choice among tools it
// does not list.
std::string request_body(const LlmEndpoint& endpoint, const std::vector<json>& messages,
                         uint32_t max_tokens, const std::optional<json>& tools,
                         const std::optional<std::string>& tool_choice) {
  json body = {
      {"model", endpoint.model}, {"messages", messages}, {"max_tokens", max_tokens},
      {"temperature", 0.2},      {"stream", false},
  };
  if (tools) {
    body["tools"] = *tools;
    if (tool_choice) body["tool_choice"] = *tool_choice;
  }
  if (endpoint.source == "arena") body["chat_template_kwargs"] = {{"enable_thinking", false}};
  return pxk::json::compact(body);
}

std::string error_detail(const json& body) {
  if (!body.is_object() || !body.contains("error")) return "";
  // operator[] on a const json needs the key to exist, hence the contains checks before each
  // access. {"error": {"message": "x"}} and {"error": "x"} both give "x"; {"error": {"code": 5}}
  // gives "".
  const json& error = body["error"];
  std::string detail;
  if (error.is_object() && error.contains("message") && error["message"].is_string()) {
    detail = error["message"].get<std::string>();
  } else if (error.is_string()) {
    detail = error.get<std::string>();
  }
  return std::string(text::cut_chars(detail, kDetailChars));
}

}  // namespace

json chat_completion(const Context& ctx, const LlmEndpoint& endpoint,
                     const std::vector<json>& messages, uint32_t max_tokens,
                     const std::optional<json>& tools,
                     const std::optional<std::string>& tool_choice) {
  const net::HttpClient client = llm_client(ctx.config(), endpoint.base_url, kChatLimit);
  net::Request request;
  request.method = "POST";
  request.url = endpoint.base_url + "/chat/completions";
  request.body = request_body(endpoint, messages, max_tokens, tools, tool_choice);
  request.headers.push_back({"Content-Type", "application/json"});
  endpoint.authorize(request);
  request.stop = ctx.stop();
  long status = 0;
  std::optional<long> head_status;  // known once the answer head arrived
  request.on_head = [&head_status](const net::ResponseHead& head) { head_status = head.status; };
  json body;
  try {
    const net::Response response = client.send(request);
    status = response.status;
    // A body that is not JSON does not throw here, so an HTML page sent with a 502 is still
    // reported by its status.
    body = pxk::json::try_read_value(response.body).value_or(nullptr);
  } catch (const net::HttpError& e) {
    // Cancellation must leave unwrapped, before the connect text is built, so that callers can
    // still tell it from a failure.
    if (e.is_cancelled()) throw;
    std::string message = "连不上本地 agent 模型 ";
    message += endpoint.base_url;
    // Without a head there is no status to report. With one, a 502 that breaks off becomes the
    // HTTP error with an empty detail, and a 200 that breaks off ends in the format error.
    if (!head_status) throw Error(std::move(message), e);
    // The head came and the body did not: the answer counts as having no body.
    status = *head_status;
  }
  if (status < 200 || status > 299) {
    std::string message = "本地 agent 模型返回 HTTP ";
    message += net::status_text(status);
    message += "：";
    message += error_detail(body);
    throw Error(std::move(message));
  }
  if (body.is_object() && body.contains("choices") && body["choices"].is_array() &&
      !body["choices"].empty()) {
    const json& first = body["choices"][0];
    if (first.is_object() && first.contains("message") && !first["message"].is_null()) {
      return first["message"];
    }
  }
  throw Error("本地 agent 模型返回格式不对");
}

json model_ids(const json& data, size_t limit) {
  std::vector<std::string> ids = records::json_ids(data);
  // Only shrinks: resizing 3 ids to a limit of 50 would pad the list with empty strings.
  if (ids.size() > limit) ids.resize(limit);
  return ids;
}

}  // namespace pxk::cloud::local_agent
