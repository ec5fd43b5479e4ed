// The A2A JSON-RPC endpoint of the fake Pexara Arena: SendMessage answers with a task made from
// the next scripted turn (a message naming a task continues that task, or fails as the service
// fails for a task it has lost), GetTask reports it "working" for the turn's number of polls and
// then settled.
#include "arena.hpp"

namespace pxk::fakes::arena {

using nlohmann::json;

namespace {

// The object test comes first, so null, a list or a discarded parse gives "" instead of an error.
// Callers read "" as "not given", which makes an absent member, one of another type and an
// explicit "" the same to them.
std::string text_of(const json& object, const char* key) {
  return object.is_object() && object.contains(key) && object[key].is_string()
             ? object[key].get<std::string>()
             : "";
}

// The "data" of the message's last part that has one; null when none has.
json last_data_part(const json& params) {
  if (!params.is_object() || !params.contains("message") || !params["message"].is_object()) {
    return nullptr;
  }
  const json& message = params["message"];
  if (!message.contains("parts") || !message["parts"].is_array()) return nullptr;
  json data;
  // The loop runs to the end without a break because a later part wins: parts with data 1, a text,
  // then data 2 give 2.
  for (const auto& part : message["parts"]) {
    if (part.is_object() && part.contains("data")) data = part["data"];
  }
  return data;
}

json rpc_result(const json& id, json result) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

json rpc_error(const json& id, int code, const std::string& message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

// These two kinds ask the user something, so their task waits for input. Any other kind, including
// the empty one of a turn that names none, ends completed. A turn's own "state" takes precedence
// over this in send_message().
std::string default_state(const std::string& kind) {
  return kind == "need_info" || kind == "options" ? "TASK_STATE_INPUT_REQUIRED"
                                                  : "TASK_STATE_COMPLETED";
}

// The reply document of a turn: the sample of its kind with its "data" merged over it, or its
// "data" alone when it names no kind.
json turn_document(const json& turn) {
  const std::string kind = text_of(turn, "kind");
  if (kind.empty() && turn.contains("data")) return turn["data"];
  json doc = reply_document(kind.empty() ? "answer" : kind);
  // A merge patch replaces lists whole and removes members set to null: kind "answer" with data
  // {"sources": null} gives the sample answer without "sources".
  if (turn.contains("data")) doc.merge_patch(turn["data"]);
  return doc;
}

json turn_parts(const json& turn) {
  // An explicit "parts" list replaces everything below, so "text", "kind" and "data" no longer
  // shape the message.
  if (turn.contains("parts")) return turn["parts"];
  const std::string kind = text_of(turn, "kind");
  json parts = json::array();
  // A missing "text" gets a placeholder that names the kind, a string is sent as it stands, and
  // null adds no text part, which leaves a message holding the data part alone.
  if (!turn.contains("text")) {
    parts.push_back(
        {{"text", "Pexara Arena 测试回复（" + (kind.empty() ? "answer" : kind) + "）"}});
  } else if (turn["text"].is_string()) {
    parts.push_back({{"text", turn["text"]}});
  }
  parts.push_back({{"data", turn_document(turn)}});
  return parts;
}

}  // namespace

void Arena::a2a(Call& call) {
  // Parsing without exceptions turns a malformed body into a discarded value. That is not an
  // object, so id and params become null and method "", and the call can still be recorded and
  // offered to the script before the parse error is answered.
  const json envelope = json::parse(call.req.body, nullptr, /*allow_exceptions=*/false);
  const bool object = envelope.is_object();
  const json id = object ? envelope.value("id", json()) : json();
  const std::string method = text_of(envelope, "method");
  const json params = object ? envelope.value("params", json()) : json();
  // scripted() records these members and also reads "rpc_id" back, to put the caller's id into a
  // scripted "rpc_error".
  json decoded = {{"rpc_method", method}, {"rpc_id", id}};
  if (method == "SendMessage") decoded["data"] = last_data_part(params);
  const std::string endpoint = method == "SendMessage" ? "send_message"
                               : method == "GetTask"   ? "get_task"
                                                       : "a2a";
  json reply;
  if (scripted(call, endpoint, reply, decoded)) return;
  // The order of the checks decides which error a call with several faults gets: a malformed body
  // without a valid token is answered 401, not "Parse error". The token and version failures carry
  // an HTTP error status, while the JSON-RPC errors below travel with status 200.
  if (!authorized(call)) {
    FakeService::write_json(call.res, 401, rpc_error(id, -32001, "unauthorized"));
  } else if (call.req.get_header_value("A2A-Version") != "1.0") {
    FakeService::write_json(call.res, 400, rpc_error(id, -32600, "A2A-Version 1.0 is required"));
  } else if (envelope.is_discarded()) {
    FakeService::write_json(call.res, 200, rpc_error(nullptr, -32700, "Parse error"));
  } else if (!object || text_of(envelope, "jsonrpc") != "2.0") {
    FakeService::write_json(call.res, 200, rpc_error(id, -32600, "Invalid Request"));
  } else if (method == "SendMessage") {
    send_message(call, id, params);
  } else if (method == "GetTask") {
    get_task(call, id, params);
  } else {
    FakeService::write_json(call.res, 200, rpc_error(id, -32601, "Method not found"));
  }
  // A scripted reply that did not answer the call can still carry headers, which are added to the
  // answer written above.
  FakeService::add_headers(reply, call.res);
}

void Arena::send_message(Call& call, const json& id, const json& params) {
  const json data = last_data_part(params);
  const std::string action = text_of(data, "action");
  // A turn without an "action" fits any message, and one with an action fits only a message whose
  // data names the same one. A message without an action counts as "", so a turn for "fix" does
  // not fit it.
  json turn = service_.script().take(
      "turns", [&](const json& t) { return !t.contains("action") || t["action"] == action; });
  if (turn.is_null()) turn = service_.script().setting("default_turn");
  // With neither a fitting turn nor a default, the empty object yields the sample "answer"
  // document, a placeholder text and a completed state.
  if (turn.is_null()) turn = json::object();
  // The wait comes before the lock is taken. Waiting with `mu_` held would stall other calls that
  // need it, such as GetTask polls or an approval.
  service_.pause(turn);

  const json message = params.is_object() ? params.value("message", json()) : json();
  const std::string kind = text_of(turn, "kind");
  const std::string state = text_of(turn, "state");
  const std::string continued = text_of(message, "taskId");
  std::lock_guard lock(mu_);
  if (!continued.empty() && !tasks_.contains(continued)) {
    FakeService::write_json(call.res, 200, rpc_error(id, -32001, "Task not found"));
    return;
  }
  // The same counter numbers device codes, so ids depend on what ran before: after one device
  // login the first message gets ctx-2, task-2 and msg-2. A message naming a lost task returns
  // above without using up a number.
  const std::string n = std::to_string(++count_);
  std::string context = text_of(turn, "context_id");
  if (context.empty()) context = text_of(message, "contextId");
  if (context.empty()) context = "ctx-" + n;
  // The turn's id wins over the task the message continues, and a new id is made only when both
  // are empty. The context id is chosen in the same order.
  std::string task_id = text_of(turn, "task_id");
  if (task_id.empty()) task_id = continued;
  if (task_id.empty()) task_id = "task-" + n;
  Task task;
  task.settled = {
      {"id", task_id},
      {"contextId", context},
      {"kind", "task"},
      {"status",
       {{"state", state.empty() ? default_state(kind) : state},
        {"message",
         {{"role", "ROLE_AGENT"}, {"messageId", "msg-" + n}, {"parts", turn_parts(turn)}}}}}};
  task.polls_left = turn.value("polls", 0);
  json answer = task.settled;
  // Replacing the whole status also hides the agent's message while the task is working. The
  // stored task keeps its settled status for later polls.
  if (task.polls_left > 0) answer["status"] = {{"state", "TASK_STATE_WORKING"}};
  // Continuing a task overwrites its entry, so the new turn's outcome and poll count replace what
  // was left of the earlier one.
  tasks_[task_id] = task;
  FakeService::write_json(call.res, 200, rpc_result(id, {{"task", answer}}));
}

void Arena::get_task(Call& call, const json& id, const json& params) {
  const std::string task_id = text_of(params, "id");
  std::lock_guard lock(mu_);
  auto it = tasks_.find(task_id);
  if (it == tasks_.end()) {
    FakeService::write_json(call.res, 200, rpc_error(id, -32001, "Task not found"));
    return;
  }
  Task& task = it->second;
  json answer = task.settled;
  // The count drops before it is tested: with polls 2, SendMessage and the first GetTask say
  // working and the second GetTask returns the settled task. At 0 the first test stops the
  // decrement, so the count never goes negative.
  if (task.polls_left > 0 && --task.polls_left > 0) {
    answer["status"] = {{"state", "TASK_STATE_WORKING"}};
  }
  // The task is itself the result here, whereas SendMessage wraps it in a "task" member.
  FakeService::write_json(call.res, 200, rpc_result(id, answer));
}

}  // namespace pxk::fakes::arena
