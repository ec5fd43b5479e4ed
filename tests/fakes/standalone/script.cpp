/*
 * Holds what a fake has been told to answer and hands it out request by request. replace() and
 * merge() check the whole input before they take the lock, then apply() spreads it over settings,
 * replies per route and named queues. next_reply() and take() consume from these, while setting()
 * only copies. A reply handed out can then go through wait_out(), which sleeps and waits at a gate
 * without the script's lock. Gates has its own mutex, so a gate can be released while replies are
 * held at it.
 */
#include "fakes/standalone/script.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace pxk::fakes::standalone {

using nlohmann::json;

namespace {

// The keys every reply may carry, whatever the fake.
const std::vector<std::string> kReplyKeys = {"status",  "body",     "text", "content_type",
                                             "headers", "delay_ms", "hold"};

bool listed(const std::vector<std::string>& keys, const std::string& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

[[noreturn]] void bad(const std::string& where, const std::string& what) {
  throw std::invalid_argument(where + ": " + what);
}

}  // namespace

Script::Script(ScriptRules rules) : rules_(std::move(rules)) {}

// `where` is the path to the reply, such as "routes./a.zip.replies[0]", so the error names the
// exact spot.
void Script::check_reply(const std::string& where, const json& reply) const {
  if (!reply.is_object()) bad(where, "a reply is an object");
  for (const auto& [key, value] : reply.items()) {
    if (!listed(kReplyKeys, key) && !listed(rules_.reply_keys, key)) {
      bad(where, "unknown key `" + key + "`");
    }
  }
  if (reply.contains("status")) {
    const auto& s = reply["status"];
    if (!s.is_number_integer() || s.get<int>() < 100 || s.get<int>() > 599) {
      bad(where + ".status", "an HTTP status from 100 to 599");
    }
  }
  for (const char* key : {"text", "content_type", "hold"}) {
    if (reply.contains(key) && !reply[key].is_string()) bad(where + "." + key, "a text");
  }
  if (reply.contains("delay_ms") &&
      (!reply["delay_ms"].is_number_integer() || reply["delay_ms"].get<long>() < 0)) {
    bad(where + ".delay_ms", "a whole number of milliseconds");
  }
  if (reply.contains("headers")) {
    const auto& hs = reply["headers"];
    if (!hs.is_object()) bad(where + ".headers", "an object of texts");
    for (const auto& [name, value] : hs.items()) {
      if (!value.is_string()) bad(where + ".headers." + name, "a text");
    }
  }
  // Runs last, so the fake's own check sees a reply whose common keys have already passed.
  if (rules_.check) rules_.check("reply", reply);
}

void Script::check(const json& script) const {
  if (!script.is_object()) bad("script", "the script is an object");
  for (const auto& [key, value] : script.items()) {
    if (key == "routes") {
      if (!value.is_object()) bad("routes", "an object of routes");
      for (const auto& [route, entry] : value.items()) {
        const std::string where = "routes." + route;
        // Without a fixed list, "/a.zip" is accepted and "a.zip" is not.
        const bool known =
            rules_.routes.empty() ? route.rfind('/', 0) == 0 : listed(rules_.routes, route);
        if (!known) bad(where, "unknown route");
        // Null is valid here: it tells apply() to clear the route.
        if (entry.is_null()) continue;
        if (!entry.is_object()) bad(where, "an object with `replies` and `always`");
        for (const auto& [k, v] : entry.items()) {
          if (k == "replies") {
            if (!v.is_array()) bad(where + ".replies", "a list of replies");
            for (size_t i = 0; i < v.size(); ++i) {
              check_reply(where + ".replies[" + std::to_string(i) + "]", v[i]);
            }
          } else if (k == "always") {
            if (!v.is_null()) check_reply(where + ".always", v);
          } else {
            bad(where, "unknown key `" + k + "`");
          }
        }
      }
    } else if (!listed(rules_.settings, key)) {
      bad("script", "unknown key `" + key + "`");
    } else if (value.is_null()) {
      continue;
    } else if (is_queue(key)) {
      if (!value.is_array()) bad(key, "a list");
      for (const auto& item : value) {
        if (rules_.check) rules_.check(key, item);
      }
    } else if (rules_.check) {
      rules_.check(key, value);
    }
  }
}

bool Script::is_queue(const std::string& key) const {
  return listed(rules_.queues, key);
}

// Expects a checked script and mu_ held by the caller; it tests no types itself.
void Script::apply(const json& script) {
  for (const auto& [key, value] : script.items()) {
    if (key == "routes") {
      for (const auto& [name, entry] : value.items()) {
        Route& route = routes_[name];
        if (entry.is_null()) {
          route = Route{};
          continue;
        }
        if (entry.contains("replies")) {
          // Appends: merging replies [a] and then [b] leaves a, b in the queue.
          for (const auto& r : entry["replies"]) route.replies.push_back(r);
        }
        // A null here removes the standing reply, and next_reply() then returns null once the
        // queue is empty.
        if (entry.contains("always")) route.always = entry["always"];
      }
    } else if (is_queue(key)) {
      auto& queue = queues_[key];
      if (value.is_null()) {
        queue.clear();
        continue;
      }
      for (const auto& item : value) queue.push_back(item);
    } else if (value.is_null()) {
      settings_.erase(key);
    } else {
      settings_[key] = value;
    }
  }
}

void Script::replace(const json& script) {
  // Must come before the clearing below, so that a script that throws leaves the old one whole.
  check(script);
  std::lock_guard lock(mu_);
  settings_ = json::object();
  routes_.clear();
  queues_.clear();
  apply(script);
}

void Script::merge(const json& changes) {
  check(changes);
  std::lock_guard lock(mu_);
  apply(changes);
}

json Script::next_reply(const std::string& route) {
  std::lock_guard lock(mu_);
  auto it = routes_.find(route);
  if (it == routes_.end()) return nullptr;
  // With replies [a] and always b, successive requests get a, b, b. A queued reply is moved out,
  // so two concurrent requests cannot both receive it.
  if (!it->second.replies.empty()) {
    json r = std::move(it->second.replies.front());
    it->second.replies.pop_front();
    return r;
  }
  return it->second.always;
}

json Script::take(const std::string& name, const std::function<bool(const json&)>& fits) {
  std::lock_guard lock(mu_);
  auto& queue = queues_[name];
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    // Called with mu_ held, so `fits` must not call back into this Script. Items that do not fit
    // keep their place.
    if (fits(*it)) {
      json item = std::move(*it);
      queue.erase(it);
      return item;
    }
  }
  return nullptr;
}

json Script::setting(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = settings_.find(key);
  return it == settings_.end() ? json() : *it;
}

void Gates::wait(const std::string& name) {
  std::unique_lock lock(mu_);
  // Open names are remembered, so a release that comes before the wait is not lost.
  cv_.wait(lock, [&] { return all_open_ || open_.count(name) > 0; });
}

void Gates::release(const std::string& name) {
  {
    std::lock_guard lock(mu_);
    open_.insert(name);
  }
  // All gates share one condition variable, so every waiter must wake and check its own name.
  cv_.notify_all();
}

void Gates::open_all() {
  {
    std::lock_guard lock(mu_);
    all_open_ = true;
  }
  cv_.notify_all();
}

void Gates::close_all() {
  std::lock_guard lock(mu_);
  // Leaves all_open_ alone, so a script replaced during shutdown cannot hold replies again.
  open_.clear();
}

void wait_out(const json& reply, Gates& gates, const std::function<bool()>& stopping) {
  if (!reply.is_object()) return;
  if (reply.contains("delay_ms")) {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(reply["delay_ms"].get<long>());
    // Sleeps in 5 ms steps so that a shutdown cuts a long delay short.
    while (std::chrono::steady_clock::now() < until && !stopping()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // The gate comes after the delay and does not ask `stopping`; a shutdown has to call open_all()
  // to free it.
  if (reply.contains("hold")) gates.wait(reply["hold"].get<std::string>());
}

}  // namespace pxk::fakes::standalone
