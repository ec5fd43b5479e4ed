// A fake OpenAI-compatible chat model, scripted per call (tests/fakes/README.md has the scripting
// convention and this fake's reply keys).
//
//   fake_chat_model --port-file FILE [--script FILE] [--port N] [--parent PID]
//
// Without a script: POST to any path ending in "/chat/completions" answers one assistant message
// "你好，我是测试模型。", GET to any path ending in "/models" lists the one model "fake-model", and
// every other request is answered 404. A route of the script is a request path (any method).
#include <string>

#include "fakes/standalone/service.hpp"

namespace {

using nlohmann::json;
using pxk::fakes::standalone::Call;
using pxk::fakes::standalone::FakeService;

bool ends_with(const std::string& s, const std::string& tail) {
  // The size test must come first: the sizes are unsigned, so the subtraction would wrap around
  // for a string shorter than its tail.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// One of these keys in a reply is enough for expand() to build a chat completion. A new one must
// also be listed in the reply keys in main() and be handled in completion().
const char* const kMessageKeys[] = {"content", "tool_calls",    "reasoning_content",
                                    "message", "finish_reason", "usage"};

void check(const std::string& key, const json& v) {
  // Only replies have keys of this fake's own; other script entries pass unchecked.
  if (key != "reply") return;
  const auto bad = [](const std::string& what) { throw std::invalid_argument("reply: " + what); };
  if (v.contains("content") && !v["content"].is_string() && !v["content"].is_null()) {
    bad("`content` is a text or null");
  }
  if (v.contains("reasoning_content") && !v["reasoning_content"].is_string()) {
    bad("`reasoning_content` is a text");
  }
  if (v.contains("message") && !v["message"].is_object()) bad("`message` is an object");
  if (v.contains("tool_calls")) {
    if (!v["tool_calls"].is_array()) bad("`tool_calls` is a list");
    // Only the name is required. "arguments" may have any type, because completion() turns
    // whatever is not a text into one.
    for (const auto& c : v["tool_calls"]) {
      if (!c.is_object() || !c.contains("name") || !c["name"].is_string()) {
        bad("each tool call has a text `name` (and may have `id` and `arguments`)");
      }
    }
  }
  if (v.contains("models") && (!v["models"].is_number_integer() || v["models"].get<int>() < 0)) {
    bad("`models` is a count");
  }
  if (v.contains("model_ids") && !v["model_ids"].is_array()) bad("`model_ids` is a list of ids");
}

// The chat completion answer of the reply's message keys.
json completion(const json& reply) {
  // A scripted "message" is the base, and the other keys are laid over it: "content" beside it
  // replaces the message's own content, and likewise for reasoning and tool calls.
  json message = reply.value("message", json{{"role", "assistant"}});
  const bool calls = reply.contains("tool_calls");
  if (reply.contains("content")) {
    message["content"] = reply["content"];
  } else if (!reply.contains("message")) {
    // Runs only when the script gives neither content nor message. The content is null beside tool
    // calls and an empty text otherwise; a scripted message without content stays without it.
    message["content"] = calls ? json() : json("");
  }
  if (reply.contains("reasoning_content"))
    message["reasoning_content"] = reply["reasoning_content"];
  if (calls) {
    json list = json::array();
    int n = 0;
    for (const auto& c : reply["tool_calls"]) {
      ++n;
      const json args = c.value("arguments", json("{}"));
      // Ids follow the position in the list, and a given id still uses up its number: with an id
      // on the first call only, the second becomes call_2.
      list.push_back({{"id", c.value("id", "call_" + std::to_string(n))},
                      {"type", "function"},
                      {"function",
                       {{"name", c["name"]},
                        {"arguments", args.is_string() ? args.get<std::string>() : args.dump()}}}});
    }
    message["tool_calls"] = list;
  }
  return {{"id", "chatcmpl-fake"},
          {"object", "chat.completion"},
          {"model", "fake-model"},
          {"choices",
           {{{"index", 0},
             {"finish_reason", reply.value("finish_reason", calls ? "tool_calls" : "stop")},
             {"message", message}}}},
          {"usage", reply.value("usage", json{{"completion_tokens", 9}, {"prompt_tokens", 12}})}};
}

json model_list(const json& ids) {
  json data = json::array();
  for (const auto& id : ids)
    data.push_back({{"id", id}, {"object", "model"}, {"owned_by", "fake"}});
  return {{"object", "list"}, {"data", data}};
}

// The reply with its shorthand keys turned into a "body".
json expand(json reply) {
  // A reply with an explicit "body" or "text" is left as it is, so shorthand keys beside them have
  // no effect. One that is not an object is passed through too.
  if (!reply.is_object() || reply.contains("body") || reply.contains("text")) return reply;
  // The message keys are tried before the model keys, so a reply with both "content" and "models"
  // becomes a completion.
  for (const char* key : kMessageKeys) {
    if (reply.contains(key)) {
      reply["body"] = completion(reply);
      return reply;
    }
  }
  // Explicit ids win over a count.
  if (reply.contains("model_ids")) {
    reply["body"] = model_list(reply["model_ids"]);
  } else if (reply.contains("models")) {
    json ids = json::array();
    // A count of 3 gives model-1 to model-3. With 0 the loop does not run and the body is an empty
    // list, which still differs from a reply without a body.
    for (int i = 1; i <= reply["models"].get<int>(); ++i)
      ids.push_back("model-" + std::to_string(i));
    reply["body"] = model_list(ids);
  }
  return reply;
}

}  // namespace

int main(int argc, char** argv) {
  FakeService service("fake_chat_model",
                      {.settings = {},
                       .queues = {},
                       .routes = {},
                       .reply_keys = {"content", "tool_calls", "reasoning_content", "message",
                                      "finish_reason", "usage", "models", "model_ids"},
                       .check = check});
  return service.run(argc, argv, [&](Call& call) {
    const std::string path = call.req.target.substr(0, call.req.target.find('?'));
    // Replies are looked up by the path without its query. They have to be expanded before
    // answers() looks at them, since the shorthand becomes a "body" only here.
    const json reply = expand(service.script().next_reply(path));
    // The pause comes before the test, so a reply that holds nothing but a delay slows down the
    // default answer below.
    service.pause(reply);
    if (FakeService::answers(reply)) {
      FakeService::write(reply, call.res);
      return;
    }
    if (call.req.method == "POST" && ends_with(path, "/chat/completions")) {
      // The default goes through the same builder as a scripted reply, so it has the same members,
      // including the sample usage and the finish reason "stop".
      FakeService::write_json(call.res, 200, completion({{"content", "你好，我是测试模型。"}}));
    } else if (call.req.method == "GET" && ends_with(path, "/models")) {
      FakeService::write_json(call.res, 200, model_list({"fake-model"}));
    } else {
      FakeService::write_json(call.res, 404, {{"error", "not found"}});
    }
    // Reached only for default answers, the 404 included: a scripted reply that holds just headers
    // adds them to whichever was written.
    FakeService::add_headers(reply, call.res);
  });
}
