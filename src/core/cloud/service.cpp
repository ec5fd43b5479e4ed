/*
 * Makes the two calls to the online service and words their failures. Both build their request in
 * request_to and send it through connect_error, so a transport failure reads the same in either.
 * Only then is the status checked, and the body's content is used last.
 */
#include "core/cloud/service.hpp"

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/json/record.hpp"
#include "common/text.hpp"
#include "core/net/clients.hpp"
#include "core/net/http_status.hpp"
#include "core/records.hpp"

namespace pxk::cloud {

using nlohmann::json;

namespace {

// Leaves the method at the request's default, which list_models relies on; ask sets POST itself.
net::Request request_to(const Context& ctx, std::string url, const std::string& key) {
  net::Request request;
  request.url = std::move(url);
  std::string authorization = "Bearer ";
  authorization += key;
  request.headers.push_back({"Authorization", std::move(authorization)});
  request.stop = ctx.stop();
  return request;
}

// The body as JSON; null when it is not.
json json_or_null(const std::string& body) {
  try {
    // Turns the reader's error into null so that ask can still report the HTTP status of an answer
    // whose body is not JSON.
    return pxk::json::read_value(body);
  } catch (const Error&) {
    return nullptr;
  }
}

// The text at `path` inside `value` when every step exists and the end is a text, else "".
std::string text_at(const json& value, std::initializer_list<json::object_t::key_type> path) {
  // Walks down by pointer, so no subtree is copied. For the path error, message, the value
  // {"error": {"message": "x"}} gives "x", while {"error": "x"} gives "" because the second step
  // meets a text instead of an object.
  const json* at = &value;
  for (const auto& key : path) {
    if (!at->is_object()) return "";
    const auto next = at->find(key);
    if (next == at->end()) return "";
    at = &*next;
  }
  return at->is_string() ? at->get<std::string>() : "";
}

}  // namespace

// Takes the sending as a callable so that it runs inside this try. An error status is not a
// failure here: that response is returned for the caller to judge.
net::Response connect_error(const std::function<net::Response()>& send, const CloudSpec& online) {
  try {
    return send();
  } catch (const net::HttpError& e) {
    if (e.is_cancelled()) throw;
    std::string message = "连不上 ";
    message += online.name;
    throw Error(std::move(message), e);
  }
}

std::string status_error(std::string_view name, long status) {
  std::string message(name);
  message += " 返回 HTTP ";
  message += net::status_text(status);
  return message;
}

std::vector<std::string> list_models(const Context& ctx, const CloudSpec& online,
                                     const std::string& key) {
  const net::HttpClient client = net::http_client(ctx.config().net, kModelListLimit);
  const net::Request request = request_to(ctx, online.base_url + "/models", key);
  const net::Response response = connect_error([&] { return client.send(request); }, online);
  // Must come before the general status check, which would otherwise report these two without the
  // advice to log in again.
  if (response.status == 401 || response.status == 403) {
    std::string message = online.name;
    message += " 拒绝访问（HTTP ";
    message += net::status_text(response.status);
    message += "），请重新登录（pxk login）";
    throw Error(std::move(message));
  }
  if (!net::is_success(response.status)) throw Error(status_error(online.name, response.status));
  const json answer = pxk::json::read_value(response.body);
  // end() stands both for an answer that is not an object and for one without data, so the single
  // comparison below covers both.
  const auto data = answer.is_object() ? answer.find("data") : answer.end();
  return data != answer.end() ? records::json_ids(*data) : std::vector<std::string>{};
}

std::string ask(const Context& ctx, const CloudSpec& online, const std::string& key,
                const std::string& model, const std::string& message, uint32_t max_tokens) {
  const net::HttpClient client = net::http_client(ctx.config().net, kQuestionLimit);
  // nlohmann reads a braced list of key and value pairs as an object; json::array keeps the list
  // around the one message.
  const json body = {
      {"max_tokens", max_tokens},
      {"messages", json::array({{{"content", message}, {"role", "user"}}})},
      {"model", model},
      {"stream", false},
      {"temperature", 0.2},
  };
  net::Request request = request_to(ctx, online.base_url + "/chat/completions", key);
  request.method = "POST";
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = pxk::json::compact(body);
  const net::Response response = connect_error([&] { return client.send(request); }, online);
  const json answer = json_or_null(response.body);
  if (!net::is_success(response.status)) {
    std::string text = status_error(online.name, response.status);
    text += "：";
    text += text_at(answer, {"error", "message"});
    throw Error(std::move(text));
  }
  std::string reply;
  if (answer.is_object() && answer.contains("choices") && answer["choices"].is_array() &&
      !answer["choices"].empty()) {
    // text_at yields "" when the message or its content is missing or is not a text, so those
    // cases meet a blank reply such as " \n" in the empty check below.
    reply = text::trim(text_at(answer["choices"][0], {"message", "content"}));
  }
  if (reply.empty()) {
    std::string text = online.name;
    text += " 返回为空";
    throw Error(std::move(text));
  }
  return reply;
}

}  // namespace pxk::cloud
