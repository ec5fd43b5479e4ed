/*
 * Carries JSON-RPC calls to the agent endpoint and waits for a task to settle. a2a_call wraps the
 * parameters in an envelope, lets judge_status reject a bad status while the answer is still
 * arriving, and then unwraps "result" or throws the "error" it finds. send_and_wait builds on it:
 * one SendMessage, then GetTask polls for as long as still_working recognises the task's state,
 * with the task recorded before and after the wait.
 */
#include "core/arena/transport.hpp"

#include <optional>

#include "common/error.hpp"
#include "common/json/record.hpp"
#include "core/arena/config.hpp"
#include "core/arena/ids.hpp"
#include "core/arena/session_store.hpp"
#include "core/net/http_status.hpp"

namespace pxk::arena {
namespace {

using Json = nlohmann::json;

// The Retry-After value as the limit text names it: as it stands when every byte is a visible
// ASCII character or a tab, else the service's usual pause.
std::string retry_after(const std::optional<std::string>& value) {
  if (!value) return "60";
  for (const char c : *value) {
    // Where char is signed, bytes above 0x7F are negative and fail the first comparison; where it
    // is unsigned they fail the second. DEL (127) lies just past '~' (126).
    if (c != '\t' && (c < ' ' || c > '~')) return "60";
  }
  return *value;
}

// Fails an answer by its status alone, before its body is read.
void judge_status(const net::ResponseHead& head) {
  if (head.status == 429) {
    std::string message = "Pexara Arena 限流，";
    message += retry_after(head.header("Retry-After"));
    message += " 秒后再试";
    throw Error(std::move(message));
  }
  if (head.status == 401) throw Error("Pexara Arena 凭据已失效，请重新登录（pxk login）");
  if (!net::is_success(head.status)) {
    std::string message = "Pexara Arena 返回 HTTP ";
    message += net::status_text(head.status);
    throw Error(std::move(message));
  }
}

// Only the two exact state names keep the polling going, so a null task, a missing state or an
// unknown one counts as settled and ends the wait.
bool still_working(const Json& task) {
  if (!task.is_object()) return false;
  const auto status = task.find("status");
  if (status == task.end() || !status->is_object()) return false;
  const auto state = status->find("state");
  return state != status->end() && state->is_string() &&
         (*state == "TASK_STATE_SUBMITTED" || *state == "TASK_STATE_WORKING");
}

Json id_of(const Json& task) {
  return task.is_object() ? task.value("id", Json()) : Json();
}

}  // namespace

Json a2a_call(const ArenaClient& client, const std::string& method, const Json& params) {
  const std::string token = require_token(client);
  const Json envelope = {
      {"id", new_id()}, {"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
  net::Request request;
  request.method = "POST";
  request.url = client.agent_url();
  request.headers = {{"A2A-Version", "1.0"}, {"Content-Type", "application/json"}};
  request.body = json::compact(envelope);
  request.on_head = judge_status;
  const net::Response response = send_request(client, std::move(request), token);

  const Json body = json::read_value(response.body);
  if (!body.is_object()) return nullptr;
  // The presence of the member decides, so even "error": null throws, with nothing after the
  // colon.
  if (const auto error = body.find("error"); error != body.end()) {
    std::string message = "Pexara Arena 错误：";
    if (error->is_object()) {
      const auto text = error->find("message");
      if (text != error->end() && text->is_string()) message += text->get<std::string>();
    }
    throw Error(std::move(message));
  }
  return body.value("result", Json());
}

Json send_and_wait(const ArenaClient& client, const Json& message) {
  const Json result =
      a2a_call(client, "SendMessage",
               {{"configuration", {{"returnImmediately", true}}}, {"message", message}});
  // SendMessage wraps its task in a "task" member, while the GetTask result below is used as the
  // task itself.
  Json task = result.is_object() ? result.value("task", Json()) : Json();
  remember_task(client.config(), client.agent_url(), task);

  Clock& clock = client.context().clock();
  const Clock::TimePoint deadline = clock.now() + kReplyLimit;
  while (still_working(task)) {
    // The check comes before the sleep, so the last poll can fall after the deadline: at 899 s the
    // loop still sleeps 2 s and asks once more at about 901 s.
    if (clock.now() >= deadline) {
      // The text spells out the 900 seconds of kReplyLimit as 15 minutes, so the two have to
      // change together.
      throw Error("Pexara Arena 15 分钟内没有答复，可稍后用会话号查询");
    }
    if (!clock.sleep_for(kPollInterval, client.context().stop())) throw Error::cancelled();
    task = a2a_call(client, "GetTask", {{"id", id_of(task)}});
  }
  remember_task(client.config(), client.agent_url(), task);
  return task;
}

}  // namespace pxk::arena
