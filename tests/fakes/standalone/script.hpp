#pragma once
// The script of a standalone fake and the gates that hold its replies, as the scripting
// convention of tests/fakes/README.md describes them: per route a queue of one-shot replies and a
// standing reply, the fake's own settings, and the fake's own queues (fake_arena's turns).

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace pxk::fakes::standalone {

// What a fake accepts in its script beyond the common part.
struct ScriptRules {
  std::vector<std::string> settings;    // top-level keys besides "routes"
  std::vector<std::string> queues;      // of those, the lists consumed item by item
  std::vector<std::string> routes;      // the route keys; empty: any key that starts with "/"
  std::vector<std::string> reply_keys;  // the fake's own keys of a reply (body shorthands)
  // Checks what the common rules leave to the fake: the value of one of its settings (`key` its
  // name), one item of a queue (`key` the queue's name), or a whole reply (`key` "reply"). Throws
  // std::invalid_argument with a message naming what is wrong.
  std::function<void(const std::string& key, const nlohmann::json& value)> check;
};

class Script {
 public:
  explicit Script(ScriptRules rules);

  // Replaces the whole script: queues start again from their first item. A malformed script
  // throws std::invalid_argument and changes nothing.
  void replace(const nlohmann::json& script);
  // Merges `changes` into the script: queued replies and queue items are appended, a route's
  // "always" and every other key replaced, a null value removes. Malformed changes throw
  // std::invalid_argument and change nothing.
  void merge(const nlohmann::json& changes);

  // The reply for the next request to `route`: its next queued reply (consumed), else its standing
  // reply, else null (the fake's own behaviour).
  nlohmann::json next_reply(const std::string& route);
  // The first item of queue `name` for which `fits` holds, removed from the queue; null when none.
  nlohmann::json take(const std::string& name,
                      const std::function<bool(const nlohmann::json&)>& fits);
  // A setting of the fake, null when the script has none.
  nlohmann::json setting(const std::string& key) const;

 private:
  struct Route {
    std::deque<nlohmann::json> replies;
    nlohmann::json always;
  };
  void check(const nlohmann::json& script) const;
  void check_reply(const std::string& where, const nlohmann::json& reply) const;
  bool is_queue(const std::string& key) const;
  void apply(const nlohmann::json& script);

  ScriptRules rules_;
  mutable std::mutex mu_;
  nlohmann::json settings_ = nlohmann::json::object();
  std::map<std::string, Route> routes_;
  std::map<std::string, std::deque<nlohmann::json>> queues_;
};

// Named gates that held replies wait at. A gate is closed until released, then stays open (later
// replies held at it pass at once) until the script is replaced.
class Gates {
 public:
  // Waits until gate `name` is open, or every gate is opened for the shutdown.
  void wait(const std::string& name);
  void release(const std::string& name);
  void open_all();
  void close_all();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> open_;
  bool all_open_ = false;
};

// Waits out a reply's "delay_ms" (ending early once `stopping` says so) and its "hold" gate in
// `gates`; a reply without them, or one that is no object, passes at once.
void wait_out(const nlohmann::json& reply, Gates& gates, const std::function<bool()>& stopping);

}  // namespace pxk::fakes::standalone
