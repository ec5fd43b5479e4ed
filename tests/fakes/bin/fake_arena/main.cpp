// A fake Pexara Arena on 127.0.0.1, plain http (tests/fakes/README.md has the scripting
// convention and this fake's script).
//
//   fake_arena --port-file FILE [--script FILE] [--port N] [--parent PID]
//
// Endpoints: POST /api/device/start, POST /api/device/token, GET /api/device/me and POST
// /api/device/revoke on the origin; POST <agent>/register, POST <agent>/register/verify and the
// A2A JSON-RPC endpoint POST <agent> (agent path "/a2a" unless the script says otherwise);
// GET /device, the verification page, and POST /device/approve, its button. Control calls beyond
// the common ones: POST /__fake/approve {"user_code": …} approves waiting device logins.
#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>

#include "arena.hpp"

namespace {

using nlohmann::json;
using pxk::fakes::arena::Arena;
using pxk::fakes::standalone::Call;
using pxk::fakes::standalone::FakeService;

// Both checks report through this exception. `where` is the path to the faulty member, giving
// texts such as "turns.polls: a whole number from 0".
[[noreturn]] void bad(const std::string& where, const std::string& what) {
  throw std::invalid_argument(where + ": " + what);
}

// Holds a scripted turn to the types that send_message() relies on. "data" may be any JSON value
// and is the one key whose content is not looked at. The checks run from the general to the
// particular, and the first failure ends them.
void check_turn(const std::string& where, const json& turn) {
  if (!turn.is_object()) bad(where, "a turn is an object");
  static const char* const kKeys[] = {"action",  "kind",     "data",  "text",
                                      "parts",   "state",    "polls", "context_id",
                                      "task_id", "delay_ms", "hold"};
  // Refusing unknown keys makes a misspelt one, such as "poll" for "polls", an error instead of a
  // turn that silently behaves differently. A new turn key must be added to the list above.
  for (const auto& [key, value] : turn.items()) {
    if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys)) {
      bad(where, "unknown key `" + key + "`");
    }
  }
  for (const char* key : {"action", "kind", "state", "context_id", "task_id", "hold"}) {
    if (turn.contains(key) && !turn[key].is_string()) bad(where + "." + key, "a text");
  }
  // The loop above has already made sure that "kind" is a text, so reading it as a string here
  // cannot throw a type error.
  if (turn.contains("kind") && !pxk::fakes::arena::is_reply_kind(turn["kind"].get<std::string>())) {
    bad(where + ".kind", "one of plan, need_info, fix, answer, options, result, error");
  }
  // Null is a value of its own here: it leaves the text part out, while a missing key makes
  // turn_parts() write a placeholder.
  if (turn.contains("text") && !turn["text"].is_string() && !turn["text"].is_null()) {
    bad(where + ".text", "a text, or null for no text part");
  }
  if (turn.contains("parts") && !turn["parts"].is_array()) bad(where + ".parts", "a list");
  for (const char* key : {"polls", "delay_ms"}) {
    if (turn.contains(key) && (!turn[key].is_number_integer() || turn[key].get<long>() < 0)) {
      bad(where + "." + key, "a whole number from 0");
    }
  }
}

// Checks one value of the script by its key; keys without a branch pass unchecked. Under "turns"
// the value has to be a single turn, since check_turn() refuses a list.
void check(const std::string& key, const json& value) {
  if (key == "reply") {
    if (value.contains("rpc_error") && !value["rpc_error"].is_object()) {
      bad("reply.rpc_error", "a JSON-RPC error object");
    }
  } else if (key == "turns" || key == "default_turn") {
    check_turn(key, value);
  } else if (key == "token" || key == "email_code") {
    if (!value.is_string()) bad(key, "a text");
  } else if (key == "agent_path") {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // "/agent" passes, while "agent" and "" are refused. The slash matters because the path is
    // compared with the request path as it stands.
    if (!value.is_string() || value.get<std::string>().rfind('/', 0) != 0) {
      bad(key, "a path that starts with /");
    }
  } else if (key == "pending_polls") {
    if (!value.is_number_integer() || value.get<int>() < 0) bad(key, "a whole number from 0");
  } else if (key == "device_start" || key == "me") {
    if (!value.is_object()) bad(key, "an object merged over the answer");
  }
}

pxk::fakes::standalone::ScriptRules rules() {
  return {.settings = {"token", "agent_path", "pending_polls", "device_start", "me", "email_code",
                       "turns", "default_turn"},
          .queues = {"turns"},
          .routes = {"device_start", "device_token", "device_me", "device_revoke", "register",
                     "register_verify", "send_message", "get_task", "page", "page_approve"},
          .reply_keys = {"rpc_error"},
          .check = check};
}

}  // namespace

int main(int argc, char** argv) {
  FakeService service("fake_arena", rules());
  // The arena keeps a reference to the service, and the lambdas below refer to both, so the
  // service has to be declared first and both must outlive run().
  Arena arena(service);
  service.add_control("approve", [&](const json& body) {
    const json code = body.is_object() ? body.value("user_code", json()) : json();
    // Only a missing or null code means "approve every waiting login". Another type is refused, so
    // that a mistyped code does not approve them all.
    if (!code.is_null() && !code.is_string()) throw std::invalid_argument("user_code: a text");
    return json{{"approved", arena.approve(code.is_string() ? code.get<std::string>() : "")}};
  });
  return service.run(argc, argv, [&](Call& call) {
    // Cuts off the query so that "/device?user_code=ABCD-EFGH" matches "/device". Without a '?'
    // find() gives npos, and substr() then keeps the whole target.
    const std::string path = call.req.target.substr(0, call.req.target.find('?'));
    const json agent_setting = service.script().setting("agent_path");
    const std::string agent = agent_setting.is_string() ? agent_setting.get<std::string>() : "/a2a";
    const std::string& m = call.req.method;
    using Handler = void (Arena::*)(Call&);
    // The table is built for each call because three of its paths depend on the agent path read
    // just above. Rows are tried in order, so a fixed path listed earlier wins if the script gives
    // the agent the same path and method.
    const struct {
      std::string method, path;
      Handler handler;
    } routes[] = {
        {"POST", "/api/device/start", &Arena::device_start},
        {"POST", "/api/device/token", &Arena::device_token},
        {"GET", "/api/device/me", &Arena::device_me},
        {"POST", "/api/device/revoke", &Arena::device_revoke},
        {"POST", agent + "/register", &Arena::register_email},
        {"POST", agent + "/register/verify", &Arena::register_verify},
        {"POST", agent, &Arena::a2a},
        {"GET", "/device", &Arena::page},
        {"POST", "/device/approve", &Arena::page_approve},
    };
    bool known_path = false;
    for (const auto& r : routes) {
      if (r.path != path) continue;
      // A matching path with another method does not end the search, but it is remembered: GET
      // /api/device/token is answered 405, and a path with no row 404.
      known_path = true;
      if (r.method == m) return (arena.*r.handler)(call);
    }
    // Calls that match a row are recorded by scripted() inside the handler. Those that match none
    // would leave no record without this line.
    service.note(call, {{"endpoint", "unknown"}});
    if (known_path) {
      FakeService::write_json(call.res, 405, {{"error", "method not allowed"}});
    } else {
      FakeService::write_json(call.res, 404, {{"error", "not found"}});
    }
  });
}
