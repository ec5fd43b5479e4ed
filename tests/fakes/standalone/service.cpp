/*
 * Runs a fake as a program of its own, with an HTTP server whose requests all enter through
 * dispatch(). Paths under the control prefix go to control(), which reads the log, changes the
 * script, releases gates or stops the server; other requests are logged, numbered and passed to
 * the fake's handler. run() does the whole start from command line options, while
 * start_from_environment() only prepares the port file, parent and script and leaves bind() and
 * serve() to its caller. bind() must come before serve(), which publishes the port and then
 * blocks. Handlers run on several threads, so log_mu_ guards the log.
 */
#include "fakes/standalone/service.hpp"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/os/listen_options.hpp"
#include "common/process/process.hpp"

namespace pxk::fakes::standalone {

using nlohmann::json;

namespace {

constexpr const char* kControlPrefix = "/__fake/";

struct Options {
  std::string port_file;
  std::string script_file;
  int port = 0;
  long parent = 0;
};

// The whole text must be digits: "80x", "+80" and an empty text are refused, as is "-1", which
// parses but is below the range.
long number(const std::string& option, const std::string& text, long max) {
  long v = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < 0 || v > max) {
    throw std::invalid_argument(option + " wants a number from 0 to " + std::to_string(max));
  }
  return v;
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Options come in pairs, so a last word without a partner is an error even before its name is
    // looked at.
    if (i + 1 >= argc) throw std::invalid_argument(a + " wants a value");
    const std::string v = argv[++i];
    if (a == "--port-file") {
      o.port_file = v;
    } else if (a == "--script") {
      o.script_file = v;
    } else if (a == "--port") {
      o.port = static_cast<int>(number(a, v, 65535));
    } else if (a == "--parent") {
      o.parent = number(a, v, 1L << 30);
    } else {
      throw std::invalid_argument("unknown option " + a);
    }
  }
  if (o.port_file.empty()) throw std::invalid_argument("--port-file is required");
  return o;
}

json read_script_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::invalid_argument("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  // Parsing without exceptions lets bad JSON be reported as std::invalid_argument, the one type
  // the callers catch.
  json j = json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) throw std::invalid_argument(path + " is not JSON");
  return j;
}

// Written under a temporary name and renamed, so a reader never sees half a number.
bool write_port_file(const std::string& path, int port) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << port << "\n";
    // Flushes to find a write error before the rename; leaving the block closes the file first.
    if (!out.flush()) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// Ends this process once `parent` is gone, so a test that dies leaves no fake behind.
void end_with(long parent) {
  std::thread([parent] {
    while (process::identity(static_cast<uint32_t>(parent))) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Ends at once without running destructors or exit handlers, since other threads may still be
    // serving requests.
    std::_Exit(0);
  }).detach();
}

std::string environment(const char* name) {
  const char* v = std::getenv(name);
  // A std::string must not be built from a null pointer, so an unset variable reads like an empty
  // one.
  return v ? v : "";
}

json body_json(const httplib::Request& req) {
  // control() turns this null into an empty script: an empty PUT clears the script and an empty
  // POST changes nothing.
  if (req.body.empty()) return nullptr;
  json j = json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) throw std::invalid_argument("the body is not JSON");
  return j;
}

}  // namespace

FakeService::FakeService(std::string name, ScriptRules rules)
    : name_(std::move(name)), script_(std::move(rules)) {}

void FakeService::add_control(const std::string& name, ControlHandler handler) {
  controls_[name] = std::move(handler);
}

void FakeService::write_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  // Invalid UTF-8 is replaced, since dump() would otherwise throw on it.
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

// True if the reply stands in for the fake's own answer. One with only "delay_ms", "hold" or
// "headers" does not.
bool FakeService::answers(const json& reply) {
  return reply.is_object() &&
         (reply.contains("status") || reply.contains("body") || reply.contains("text"));
}

void FakeService::add_headers(const json& reply, httplib::Response& res) {
  if (!reply.is_object() || !reply.contains("headers")) return;
  for (const auto& [name, value] : reply["headers"].items()) {
    res.set_header(name, value.get<std::string>());
  }
}

void FakeService::write(const json& reply, httplib::Response& res) {
  // Needs an object, since value() throws on other types. With both "text" and "body" the text
  // wins, and with neither the body is left unset.
  res.status = reply.value("status", 200);
  if (reply.contains("text")) {
    res.set_content(reply["text"].get<std::string>(),
                    reply.value("content_type", std::string("text/plain")));
  } else if (reply.contains("body")) {
    res.set_content(reply["body"].dump(-1, ' ', false, json::error_handler_t::replace),
                    reply.value("content_type", std::string("application/json")));
  }
  add_headers(reply, res);
}

void FakeService::pause(const json& reply) {
  wait_out(reply, gates_, [this] { return stopping(); });
}

void FakeService::note(const Call& call, json decoded) {
  std::lock_guard lock(log_mu_);
  // Sequence numbers start at 1, so request 1 is at index 0. The log only grows, which keeps each
  // number valid.
  log_.at(call.seq - 1).decoded = std::move(decoded);
}

void FakeService::stop() {
  // The flag ends running delays and the gates free held replies, so workers can finish; stopping
  // the server then lets serve() return.
  stopping_ = true;
  gates_.open_all();
  server_.stop();
}

void FakeService::control(const std::string& name, const httplib::Request& req,
                          httplib::Response& res) {
  const std::string& m = req.method;
  // A std::invalid_argument from the script, the body or an added control becomes a 400; other
  // exceptions go on to the handler set in serve().
  try {
    if (name == "requests" && m == "GET") {
      json out = json::array();
      std::lock_guard lock(log_mu_);
      for (const auto& r : log_) out.push_back(r.to_json());
      write_json(res, 200, out);
    } else if (name == "script" && (m == "PUT" || m == "POST")) {
      const json body = body_json(req);
      if (m == "PUT") {
        script_.replace(body.is_null() ? json::object() : body);
        // Reached only if the new script was accepted, so a refused PUT leaves the released gates
        // open.
        gates_.close_all();
      } else {
        script_.merge(body.is_null() ? json::object() : body);
      }
      write_json(res, 200, json::object());
    } else if (name == "release" && m == "POST") {
      const json body = body_json(req);
      if (!body.is_object() || !body.contains("gate") || !body["gate"].is_string()) {
        throw std::invalid_argument("release wants {\"gate\": name}");
      }
      gates_.release(body["gate"].get<std::string>());
      write_json(res, 200, json::object());
    } else if (name == "stop" && m == "POST") {
      write_json(res, 200, json::object());
      stop();
    } else if (auto it = controls_.find(name); it != controls_.end() && m == "POST") {
      // Added controls answer POST only and are looked up after the built-in calls, so one named
      // "release" or "stop" is not reached.
      write_json(res, 200, it->second(body_json(req)));
    } else {
      write_json(res, 404, {{"error", "no control call " + m + " " + kControlPrefix + name}});
    }
  } catch (const std::invalid_argument& e) {
    write_json(res, 400, {{"error", e.what()}});
  }
}

void FakeService::dispatch(const httplib::Request& req, httplib::Response& res,
                           const Handler& handler) {
  // Cuts off the query, so "/__fake/requests?x=1" still reaches the control call "requests".
  const std::string path = req.target.substr(0, req.target.find('?'));
  if (path.rfind(kControlPrefix, 0) == 0) {
    control(path.substr(std::string(kControlPrefix).size()), req, res);
    return;
  }
  uint64_t seq = 0;
  {
    // The lock covers only the entry. Holding it during the handler would let one held reply block
    // the log and all other requests.
    std::lock_guard lock(log_mu_);
    seq = log_.size() + 1;
    log_.push_back(RecordedRequest::of(req, seq));
  }
  Call call{req, res, seq};
  handler(call);
}

// Returns 2 for bad options or a bad script, 1 if the port cannot be bound or its file cannot be
// written, and 0 after a normal stop.
int FakeService::run(int argc, char** argv, Handler handler) {
  Options opt;
  try {
    opt = parse_options(argc, argv);
    if (!opt.script_file.empty()) script_.replace(read_script_file(opt.script_file));
  } catch (const std::invalid_argument& e) {
    std::cerr << name_ << ": " << e.what() << std::endl;
    return 2;
  }
  port_file_ = opt.port_file;
  parent_ = opt.parent;
  if (!bind("127.0.0.1", opt.port)) {
    std::cerr << name_ << ": cannot listen on 127.0.0.1:" << opt.port << std::endl;
    return 1;
  }
  std::cerr << name_ << ": listening on http://127.0.0.1:" << port_ << std::endl;
  return serve(std::move(handler));
}

int FakeService::start_from_environment(int argc, char** argv, const json& extra) {
  const std::string parent = environment("PXK_FAKE_PARENT");
  const std::string dir = environment("PXK_FAKE_DIR");
  try {
    // Read before the directory test, so the parent is watched even when no directory is set.
    if (!parent.empty()) parent_ = number("PXK_FAKE_PARENT", parent, 1L << 30);
    if (dir.empty()) return 0;
    const std::string base = dir + "/" + name_;
    json start = extra;
    // These assignments overwrite keys of the same name in `extra`.
    start["pid"] = static_cast<long>(pxk::process::current_pid());
    start["program"] = argc > 0 ? argv[0] : "";
    start["args"] = json::array();
    for (int i = 1; i < argc; ++i) start["args"].push_back(argv[i]);
    std::error_code ec;
    start["cwd"] = std::filesystem::current_path(ec).string();
    {
      // Appends one JSON line per start, so repeated starts of the same program add up in one
      // file.
      std::ofstream out(base + ".starts.jsonl", std::ios::binary | std::ios::app);
      out << start.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
    }
    // The process id keeps instances apart: process 42 writes "<name>-42.port". The script file
    // below has no id, so all instances read the same one.
    port_file_ = base + "-" + std::to_string(process::current_pid()) + ".port";
    std::error_code missing;
    // With an error code this does not throw; a failed lookup counts as no script.
    if (std::filesystem::exists(base + ".json", missing)) {
      script_.replace(read_script_file(base + ".json"));
    }
  } catch (const std::invalid_argument& e) {
    std::cerr << name_ << ": " << e.what() << std::endl;
    return 2;
  }
  return 0;
}

bool FakeService::bind(const std::string& host, int port) {
  server_.set_tcp_nodelay(true);
  // An idle connection is closed after one second, so it does not occupy a worker for long.
  server_.set_keep_alive_timeout(1);
  // As a real server binds: the library's default (SO_REUSEPORT alone) would let two programs
  // share a port and would refuse one whose old connections are still in TIME_WAIT.
  server_.set_socket_options(
      [](socket_t sock) { os::set_listener_options(static_cast<std::uintptr_t>(sock)); });
  // Port 0 lets the system choose; a failure leaves port_ at -1, which the return value reports.
  port_ = port == 0 ? server_.bind_to_any_port(host) : server_.bind_to_port(host, port) ? port : -1;
  return port_ > 0;
}

int FakeService::serve(Handler handler) {
  // Every held reply keeps a worker; leave room for many at once.
  server_.new_task_queue = [] { return new httplib::ThreadPool(24); };
  // Holds `handler` by reference, which works because serve() does not return before listening has
  // ended.
  const auto route = [this, &handler](const httplib::Request& req, httplib::Response& res) {
    dispatch(req, res, handler);
  };
  server_.Get(".*", route);
  server_.Post(".*", route);
  server_.Put(".*", route);
  server_.Delete(".*", route);
  server_.Patch(".*", route);
  server_.Options(".*", route);
  server_.set_exception_handler(
      [this](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        // Stays as it is when something other than a std::exception was thrown.
        std::string what = "unknown exception";
        try {
          std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        std::cerr << name_ << ": handler failed: " << what << std::endl;
        write_json(res, 500, {{"error", name_ + " failed: " + what}});
      });

  // Written only now that the port is bound and the routes are set, since a reader may connect as
  // soon as the file appears.
  if (!port_file_.empty() && !write_port_file(port_file_, port_)) {
    std::cerr << name_ << ": cannot write " << port_file_ << std::endl;
    return 1;
  }
  // 0 means that no parent was given, and the process then runs until it is stopped.
  if (parent_ > 0) end_with(parent_);
  // Blocks until the server is stopped, for example by the control call "stop".
  server_.listen_after_bind();
  return 0;
}

}  // namespace pxk::fakes::standalone
